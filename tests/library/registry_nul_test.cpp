// One bad registry entry loses only itself: a NUL inside any listed field
// of one entry must not cut the listing short and hide the entries sorted
// after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/files.h"
#include "library/registry.h"
#include "temp_home.h"

namespace {

std::string entry(int no, const std::string& id, const std::string& title = "T") {
  return "{\"no\": " + std::to_string(no) + ", \"id\": \"" + id + "\", \"file\": \"fx-" + std::to_string(no) +
         ".js\", \"title\": \"" + title + "\"}";
}

class RegistryNul : public TempHome {};

TEST_F(RegistryNul, ANulInAnyFieldDropsOnlyThatEntry) {
  const std::vector<std::string> bad = {
      R"({"no": 2, "id": "nul\u0000id", "file": "fx-2.js"})",
      R"({"no": 2, "id": "nul-title", "file": "fx-2.js", "title": "A\u0000B"})",
      R"({"no": 2, "id": "nul-theme", "file": "fx-2.js", "theme": "mid\u0000night"})",
      R"({"no": 2, "id": "nul-file", "file": "fx-2.js\u0000x"})",
  };
  for (const std::string& b : bad) {
    spill(cachedEffect("registry.json"),
          "{\"effects\": [" + entry(1, "one") + ", " + b + ", " + entry(3, "three") + ", " + entry(4, "four") + "]}");
    std::vector<Fx> list = listEffects();
    std::string ids;
    for (const Fx& fx : list) ids += (ids.empty() ? "" : ",") + fx.id;
    EXPECT_EQ(ids, "one,three,four") << b;
  }
}

}  // namespace
