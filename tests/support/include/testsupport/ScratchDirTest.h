// A GoogleTest fixture base whose tests each get a fresh scratch directory;
// a test whose directory cannot be made fails in SetUp.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testsupport/ScratchDir.h"

namespace testsupport {

class ScratchDirTest : public ::testing::Test {
 protected:
  explicit ScratchDirTest(const std::string& prefix = "vektest")
      : scratch_(prefix) {}
  void SetUp() override {
    ASSERT_TRUE(scratch_.Ok())
        << "no scratch directory could be made in the temporary folder";
  }
  std::string Path(const std::string& name) const {
    return scratch_.Path(name);
  }

  ScratchDir scratch_;
};

}  // namespace testsupport
