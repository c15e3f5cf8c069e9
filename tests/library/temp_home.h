// A throw-away HOME for tests that touch the cache folder: a fresh folder per
// test, HOME pointed at it, both undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "library/files.h"
#include "tests/common/TestFiles.h"

using qvtest::slurp;
using qvtest::spill;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    std::string pattern = (std::filesystem::temp_directory_path() / "qvlib-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
    else unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Where a cached effect file or the cached registry lives.
  std::string cachedEffect(const std::string& name) const { return cacheDir() + "effects/fx/" + name; }

  std::string home_;
  std::optional<std::string> oldHome_;
};
