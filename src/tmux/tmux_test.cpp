#include "tmux/tmux.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process.h"
#include "test_support.h"
#include "tmux/tmux_args.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

using testing_support::ScopedEnv;

// A private tmux server per test, killed and removed afterwards.
class PrivateTmux : public ::testing::Test {
 protected:
  testing_support::PrivateTmuxServer server_;
  const std::string dir_ = server_.dir().string();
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

// A session whose pane writes every byte it receives to a file: the
// terminal is raw, so the file holds exactly what tmux typed.
class RecordingPane : public PrivateTmux {
 protected:
  void SetUp() override {
    PrivateTmux::SetUp();
    record_ = (fs::path(dir_) / "typed").string();
    ASSERT_TRUE(tmux_new_session("rec", dir_,
                                 "stty raw -echo; exec cat > '" + record_ + "'")
                    .ok());
    // The pane is ready once stty has run; typing earlier would be echoed
    // and cooked.
    for (int i = 0; i < 100 && !fs::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string recorded() {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the file holds `want`, or gives up after about 3 s.
  std::string await_recorded(const std::string& want) {
    std::string got;
    for (int i = 0; i < 150; ++i) {
      got = recorded();
      if (got.size() >= want.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }
  std::string record_;
};

// Texts tmux used to read as options, command separators or escapes arrive
// in the pane byte for byte, followed by the Enter key (a carriage return).
TEST_F(RecordingPane, HostileTextsArriveExactly) {
  const std::string texts[] = {
      "-t=B", "-F", "--", "-N3", "-l", "semi;", ";", "bs\\;", "\\;",
      "a;b", "\\", "{", "}", "#{pane_id}", "#(touch /tmp/vorda-never)",
      "~", "$HOME", "Enter", "C-c", "tab\tnewline\nend", "\xC3\xA5 \xF0\x9F\x99\x82",
  };
  std::string expected;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Status sent = tmux_send_keys("rec", text);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    expected += text + "\r";
  }
  EXPECT_EQ(await_recorded(expected), expected);
}

TEST_F(RecordingPane, LongTextArrivesWholeInSeveralCalls) {
  std::string text;
  while (text.size() < 3 * kSendKeysChunkBytes) text += "\xC3\xA5;";
  Status sent = tmux_send_keys("rec", text);
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(await_recorded(text + "\r"), text + "\r");
}

// A NUL used to cut the text short while the caller heard it was sent; now
// untypeable text is refused whole and nothing reaches the pane.
TEST_F(RecordingPane, UntypeableTextIsRefusedAndNothingIsTyped) {
  const std::string texts[] = {std::string("nul\0after", 9), "esc\x1b[A",
                               "cr\rlf", "x\x7f", "c1\xC2\x9B"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Status sent = tmux_send_keys("rec", text);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "tmux send-keys -l -t rec");
  }
  ASSERT_TRUE(tmux_send_keys("rec", "after").ok());
  EXPECT_EQ(await_recorded("after\r"), "after\r");
}

// Targets are exact: a prefix, a pattern, an id or an empty name used to
// select some other session.
TEST_F(PrivateTmux, TargetsNameExactlyOneSession) {
  fs::path typed = fs::path(dir_) / "usershell-typed";
  ASSERT_TRUE(tmux_new_session("usershell", dir_,
                               "stty raw -echo; exec cat > '" +
                                   typed.string() + "'")
                  .ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string near_misses[] = {"user", "*shell*", "usershel?", "",
                                     "$0",   "=usershell", "usershell:",
                                     "usershell.0"};
  for (const std::string& name : near_misses) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tmux_has_session(name));
    EXPECT_FALSE(tmux_send_keys(name, "typed").ok());
    auto pane = tmux_capture_pane(name, 10);
    EXPECT_TRUE(!pane.ok() || pane->empty());
    tmux_kill_session(name);
  }
  EXPECT_TRUE(tmux_has_session("usershell"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream in(typed, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
  // Names tmux would rewrite or read as something else are never created.
  for (const char* name : {"", "$0", "a:b", "a.b", "pts/9"}) {
    SCOPED_TRACE(name);
    Status created = tmux_new_session(name, dir_, "cat");
    ASSERT_FALSE(created.ok());
    ASSERT_EQ(created.error().causes.size(), 1u);
    EXPECT_TRUE(created.error().causes[0].starts_with("tmux session name"));
  }
  EXPECT_EQ(tmux_list_sessions(), (std::vector<std::string>{"usershell"}));
}

// tmux expands formats in -c and -s: "#(…)" in a directory ran a command.
// Both now reach tmux as literals.
TEST_F(PrivateTmux, WorkingDirectoryAndNameAreNotExpanded) {
  const fs::path proof = fs::path(dir_) / "proof";
  const std::string dirs[] = {
      "#(touch " + proof.string() + ")", "#{pane_id}", "##", "a#b",
  };
  int n = 0;
  for (const std::string& leaf : dirs) {
    SCOPED_TRACE(leaf);
    const fs::path cwd = fs::path(dir_) / leaf;
    fs::create_directories(cwd);
    const fs::path seen = fs::path(dir_) / fmt::format("pwd-{}", n);
    const std::string name = fmt::format("fmt-{}#{{session_id}}", n++);
    ASSERT_TRUE(tmux_new_session(name, cwd.string(),
                                 "pwd > '" + seen.string() + "'; exec cat")
                    .ok());
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream in(seen);
      std::getline(in, got);
    }
    EXPECT_EQ(got, cwd.string());
    EXPECT_TRUE(tmux_has_session(name));
  }
  EXPECT_FALSE(fs::exists(proof));
  auto listed = tmux_list_sessions();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "fmt-0#{session_id}"),
            listed.end());
}

TEST_F(PrivateTmux, TmuxMissingFromPath) {
  std::optional<ScopedEnv> no_tmux(std::in_place, "PATH", dir_);
  Status created = tmux_new_session("x", dir_, "cat");
  auto pane = tmux_capture_pane("x", 200);
  Status typed = tmux_send_keys("x", "hi");
  bool has = tmux_has_session("x");
  auto listed = tmux_list_sessions();
  no_tmux.reset();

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

TEST(TmuxTimeLimit, SettingFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    long long secs;
  };
  const Case cases[] = {
      {std::nullopt, 5}, {"1", 1},  {"12", 12}, {"0", 5},    {"-3", 5},
      {"", 5},           {"2s", 5}, {" 2", 5},  {"99999999", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv limit("VORDA_RC_TMUX_TIMEOUT_SECS", c.value);
    EXPECT_EQ(tmux_time_limit().count(), c.secs);
  }
}

// A tmux on PATH that never answers (it sleeps), writing its pid to a file
// so that the test can check it was killed and reaped.
class HangingTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = dir_.path().string() + "/tmux";
    std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << pids_file()
                          << "'\nexec sleep 600\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string pids_file() const { return dir_.path().string() + "/pids"; }
  // The pids of every tmux started so far; none may still exist.
  void expect_all_ended() {
    std::ifstream in(pids_file());
    int pid = 0, count = 0;
    while (in >> pid) {
      ++count;
      EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid))) << "tmux " << pid << " left behind";
    }
    EXPECT_GT(count, 0);
  }
  testing_support::TempDir dir_{"vorda-hanging-tmux"};
  ScopedEnv path_{"PATH", dir_.path().string() + ":" + std::getenv("PATH")};
  ScopedEnv limit_{"VORDA_RC_TMUX_TIMEOUT_SECS", "1"};
};

TEST_F(HangingTmux, EveryCallGivesUpAfterTheLimitWithAClearError) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    std::function<std::optional<Error>()> call;
  };
  auto status_error = [](const Status& s) -> std::optional<Error> {
    if (s.ok()) return std::nullopt;
    return s.error();
  };
  const Case cases[] = {
      {"list",
       [] {
         auto names = tmux_session_names();
         return names.ok() ? std::nullopt : std::optional<Error>(names.error());
       }},
      {"capture",
       [] {
         auto pane = tmux_capture_pane("x", 10);
         return pane.ok() ? std::nullopt : std::optional<Error>(pane.error());
       }},
      {"new", [&] { return status_error(tmux_new_session("x", "/", "cat")); }},
      {"enter", [&] { return status_error(tmux_press_enter("x")); }},
      {"type", [&] { return status_error(tmux_send_keys("x", "hi")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    std::optional<Error> error = c.call();
    const auto took = Clock::now() - start;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ErrorKind::timed_out);
    // The list says it in its own words; the others name the command first
    // and give the same words as the cause.
    const std::string expected = "tmux did not answer in 1 s";
    if (error->message != expected) {
      ASSERT_FALSE(error->causes.empty()) << error->message;
      EXPECT_EQ(error->causes[0], expected);
    }
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
  }
  // The forms that report no error treat a hung tmux as an absent one.
  EXPECT_FALSE(tmux_has_session("x"));
  EXPECT_TRUE(tmux_list_sessions().empty());
  expect_all_ended();
}

}  // namespace
}  // namespace vorda
