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
    ASSERT_TRUE(scopedHome_.enter("qvlib"));
    home_ = scopedHome_.path;
  }
  void TearDown() override { scopedHome_.leave(); }

  // Where a cached effect file or the cached registry lives.
  std::string cachedEffect(const std::string& name) const { return cacheDir() + "effects/fx/" + name; }

  std::string home_;
  qvtest::ScopedHome scopedHome_;
};
