// A private world for the session operation tests: a temporary HOME with
// its transcript directory, an own tmux server, and a PATH directory that
// holds the assistant's stand-in only when the test puts it there, so no
// real `claude` is ever found.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda::testing_support {

class SessionOperationTest : public ::testing::Test {
 protected:
  SessionOperationTest()
      : bin_("vorda-bin"),
        path_("PATH", bin_.path().string() + ":/usr/local/bin:/usr/bin:/bin") {}

  void install_claude_standin() {
    std::filesystem::create_symlink(
        std::filesystem::path(VORDA_TEST_DIR) / "standins" / "claude",
        bin_.path() / "claude");
  }
  // What the stand-in logged: one JSON line per start and per prompt.
  std::string standin_log() const {
    return read_file(home_.root() / "claude-standin.log");
  }

  ScopedHome home_;
  PrivateTmuxServer tmux_;
  TempDir bin_;
  ScopedEnv path_;
};

}  // namespace vorda::testing_support
