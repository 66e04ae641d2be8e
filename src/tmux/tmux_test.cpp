#include "tmux/tmux.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"
#include "tmux/launch.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// A private tmux server: its own socket directory, TMUX unset, killed and
// removed after each test.
class PrivateTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_tmpdir_ = get_env("TMUX_TMPDIR");
    saved_tmux_ = get_env("TMUX");
    std::string tmpl = (fs::temp_directory_path() / "vorda-tmux-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    unsetenv("TMUX");
  }
  void TearDown() override {
    (void)run_capture({"tmux", "kill-server"});
    restore_env("TMUX_TMPDIR", saved_tmpdir_);
    restore_env("TMUX", saved_tmux_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string dir_;

 private:
  std::optional<std::string> saved_tmpdir_, saved_tmux_;
};

TEST_F(PrivateTmux, NoServerMeansNothingButNoErrors) {
  EXPECT_TRUE(tmux_list_sessions().empty());
  EXPECT_FALSE(tmux_has_session("absent"));
  auto pane = tmux_capture_pane("absent", 200);
  ASSERT_TRUE(pane.ok()) << pane.error().message;
  EXPECT_EQ(*pane, "");
  tmux_kill_session("absent");  // ignored, must not throw or hang
}

// Text typed into a session that is not there was never sent: that is an
// error in this program's words, with tmux's own reason as its cause.
TEST_F(PrivateTmux, SendKeysToAnAbsentSessionFails) {
  ASSERT_TRUE(tmux_new_session("present", dir_, "cat").ok());
  Status sent = tmux_send_keys("absent", "hello");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "tmux send-keys failed for absent");
  ASSERT_EQ(sent.error().causes.size(), 1u);
  EXPECT_NE(sent.error().causes[0].find("absent"), std::string::npos)
      << sent.error().causes[0];
  tmux_kill_session("present");
}

TEST_F(PrivateTmux, NewHasListCaptureKill) {
  ASSERT_TRUE(tmux_new_session("alpha", dir_, "cat").ok());
  ASSERT_TRUE(tmux_new_session("beta two", dir_, "cat").ok());
  EXPECT_TRUE(tmux_has_session("alpha"));
  EXPECT_EQ(tmux_list_sessions(),
            (std::vector<std::string>{"alpha", "beta two"}));

  // Typed literally: "Enter" inside the text is not a key name.
  ASSERT_TRUE(tmux_send_keys("alpha", "hello Enter \xC3\xA5").ok());
  std::string pane;
  for (int i = 0; i < 50; ++i) {
    auto captured = tmux_capture_pane("alpha", 400);
    ASSERT_TRUE(captured.ok());
    pane = *captured;
    // cat echoes the line once the terminal delivers it.
    if (pane.find("hello Enter \xC3\xA5\nhello Enter \xC3\xA5") !=
        std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(pane.find("hello Enter \xC3\xA5\nhello Enter \xC3\xA5"),
            std::string::npos)
      << pane;

  tmux_kill_session("alpha");
  EXPECT_FALSE(tmux_has_session("alpha"));
  EXPECT_EQ(tmux_list_sessions(), (std::vector<std::string>{"beta two"}));
}

TEST_F(PrivateTmux, NewSessionErrors) {
  ASSERT_TRUE(tmux_new_session("dup", dir_, "cat").ok());
  Status again = tmux_new_session("dup", dir_, "cat");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "tmux new-session failed for dup");
  ASSERT_EQ(again.error().causes.size(), 1u);
  EXPECT_EQ(again.error().causes[0], "duplicate session: dup");
}

TEST_F(PrivateTmux, TmuxMissingFromPath) {
  auto saved_path = get_env("PATH");
  setenv("PATH", dir_.c_str(), 1);
  Status created = tmux_new_session("x", dir_, "cat");
  auto pane = tmux_capture_pane("x", 200);
  Status typed = tmux_send_keys("x", "hi");
  bool has = tmux_has_session("x");
  auto listed = tmux_list_sessions();
  restore_env("PATH", saved_path);

  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message, "tmux new-session -s x");
  ASSERT_EQ(created.error().causes.size(), 1u);
  EXPECT_NE(created.error().causes[0].find("(os error 2)"), std::string::npos);
  ASSERT_FALSE(pane.ok());
  EXPECT_EQ(pane.error().message, "tmux capture-pane -t x");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message, "tmux send-keys -l -t x");
  EXPECT_FALSE(has);
  EXPECT_TRUE(listed.empty());
}

// The launch line really runs under the shell tmux starts: the label reaches
// the program byte for byte, and a path with spaces works.
TEST_F(PrivateTmux, SpawnRcSessionPassesLabelAndName) {
  fs::path bin_dir = fs::path(dir_) / "my bin";
  fs::create_directories(bin_dir);
  fs::path fake = bin_dir / "claude";
  fs::path out = fs::path(dir_) / "seen";
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$VORDA_RC_LABEL\" \"$1\" "
              "\"$5\" \"$CLAUDECODE\" > '"
           << out.string() << "'\nexec cat\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  const std::string label = "it's $HOME `id` \"q\"\nline2";
  // A variable the scrub prefix must remove from the new session.
  ASSERT_TRUE(tmux_new_session("keeper", dir_, "cat").ok());
  ASSERT_TRUE(run_capture({"tmux", "set-environment", "-g", "CLAUDECODE", "1"})
                  .ok());
  Status spawned = spawn_rc_session("rc-test", fake.string(), dir_, label);
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  std::string seen;
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ifstream in(out);
    seen.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(seen, label + "|remote-control|rc-test|");
}

TEST_F(PrivateTmux, ClaudeLookupPrefersPath) {
  fs::path bin_dir = fs::path(dir_) / "with space";
  fs::create_directories(bin_dir);
  fs::path fake = bin_dir / "claude";
  { std::ofstream(fake) << "#!/bin/sh\n"; }
  fs::permissions(fake, fs::perms::owner_all);
  auto saved_path = get_env("PATH");
  setenv("PATH", (bin_dir.string() + ":/usr/bin:/bin").c_str(), 1);
  auto found = find_claude_binary();
  auto which_sh = which_command("sh");
  auto which_none = which_command("no-such-command-vorda");
  restore_env("PATH", saved_path);
  EXPECT_EQ(found, fake.string());
  EXPECT_TRUE(which_sh.has_value());
  EXPECT_EQ(which_none, std::nullopt);
}

}  // namespace
}  // namespace vorda
