// Page code reads JSON numbers with the C library, which follows the
// locale: under a host locale with a decimal comma, "12.5" must still read
// as 12.5, and the host's locale must be as it was afterwards.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "library/registry.h"

TEST(WinLocale, JsonNumbersReadTheSameUnderADecimalCommaLocale) {
  std::string before = std::setlocale(LC_ALL, nullptr);
  const char* german = std::setlocale(LC_ALL, "German_Germany.1252");
  if (!german) german = std::setlocale(LC_ALL, "de-DE");
  ASSERT_NE(german, nullptr);
  std::string host = german;
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);  // the locale does read a comma

  EXPECT_EQ(jsEval("(function (d) { return String(d.v * 2); })", "{\"v\": 12.5}"), "25");
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), host);
  EXPECT_EQ(std::strtod("0,5", nullptr), 0.5);
  std::setlocale(LC_ALL, before.c_str());
}
