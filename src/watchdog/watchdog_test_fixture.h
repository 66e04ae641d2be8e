// A private world for watchdog tests: temporary HOME, its own tmux server,
// a PATH directory the test fills, and a fake process table.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "state.h"
#include "test_support.h"

namespace vorda::testing_support {

namespace fs = std::filesystem;

class WatchdogWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorda-watchdog-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    proc_ = root_ / "proc";
    for (const auto& d : {home_, bin_, proc_, root_ / "tmux"}) {
      fs::create_directories(d);
    }
    env_.emplace_back(std::make_unique<ScopedEnv>("HOME", home_.string()));
    env_.emplace_back(
        std::make_unique<ScopedEnv>("TMUX_TMPDIR", (root_ / "tmux").string()));
    env_.emplace_back(std::make_unique<ScopedEnv>("TMUX", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("TMUX_PANE", std::nullopt));
    // Only what the test puts in bin_ plus the system directories, so no
    // real `claude` is ever found.
    env_.emplace_back(std::make_unique<ScopedEnv>(
        "PATH", bin_.string() + ":/usr/local/bin:/usr/bin:/bin"));
  }

  void TearDown() override {
    (void)run_capture({"tmux", "kill-server"});
    env_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Puts the test stand-in for the assistant on PATH.
  void install_claude_standin() {
    fs::create_symlink(fs::path(VORDA_TEST_DIR) / "standins" / "claude",
                       bin_ / "claude");
  }

  // Puts a tmux in front of the real one that logs each argument vector,
  // one argument per line, with a blank line after each call.
  fs::path install_logging_tmux() {
    auto real = run_capture({"sh", "-c", "command -v tmux"});
    std::string real_path(real.ok() ? real->out : "");
    while (!real_path.empty() && real_path.back() == '\n') real_path.pop_back();
    fs::path log = root_ / "tmux-calls.log";
    write_file(bin_ / "tmux", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                  log.string() + "'\necho >> '" + log.string() +
                                  "'\nexec '" + real_path + "' \"$@\"\n");
    fs::permissions(bin_ / "tmux", fs::perms::owner_all);
    return log;
  }

  fs::path state_file() const { return home_ / ".vorda-rc" / "state.json"; }

  void write_state(const State& state) {
    write_file(state_file(), serialize_state(state));
  }

  State read_state() {
    auto parsed = parse_state(read_file(state_file()));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message);
    return parsed.ok() ? std::move(*parsed) : State{};
  }

  // A detached tmux session running `shell_command`.
  void start_tmux_session(const std::string& name,
                          const std::string& shell_command) {
    auto r = run_capture({"tmux", "new-session", "-d", "-s", name, "-x", "240",
                          "-y", "50", shell_command});
    ASSERT_TRUE(r.ok() && r->success()) << name;
  }

  bool tmux_session_exists(const std::string& name) {
    auto r = run_capture({"tmux", "has-session", "-t", "=" + name});
    return r.ok() && r->success();
  }

  std::string capture(const std::string& name) {
    auto r = run_capture({"tmux", "capture-pane", "-t", name, "-p", "-S", "-200"});
    return r.ok() ? r->out : std::string();
  }

  // Polls the pane until it shows `text` (the shell prints asynchronously).
  void wait_for_pane_text(const std::string& name, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (capture(name).find(text) != std::string::npos) return;
      ::usleep(50 * 1000);
    }
    FAIL() << "pane " << name << " never showed " << text;
  }

  fs::path root_, home_, bin_, proc_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

inline Session make_session(const std::string& name, Timestamp at) {
  Session s;
  s.tmux_name = name;
  s.label = "label of " + name;
  s.label_slug = "slug-" + name;
  s.created_at = at;
  s.last_activity = at;
  return s;
}

}  // namespace vorda::testing_support
