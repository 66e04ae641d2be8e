/*
 * Tests the launch helpers in two layers. Pure functions are compared with exact strings:
 * shell_quote, the scrub prefix, the three launch lines, extract_rc_url and check_session_cwd. The
 * LaunchInTmux fixture then starts a private tmux server, so that spawn_rc_session and the command
 * lookups run real shells. A small script named claude records what it received in a file.
 */
#include "tmux/launch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"
#include "test_support.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

// A literal copy of the expected prefix, so ScrubPrefixText fails whenever ENV_SCRUB_PREFIX
// changes, and the line tests below check the exact text.
const std::string kScrub =
    "unset CLAUDECODE CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_EXECPATH AI_AGENT "
    "CLAUDE_AGENT_SDK_VERSION CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING; ";

TEST(ShellQuote, Table) {
  struct Case {
    std::string text, quoted;
  };
  // Single quotes keep every character literal in sh, including $, backticks, backslashes and
  // newlines. Only a quote itself needs the close, escaped-quote, reopen sequence, so ' becomes
  // ''\''' and two quotes repeat it twice.
  const Case cases[] = {
      {"", "''"},
      {"'", R"(''\''')"},
      {"plain", "'plain'"},
      {"it's done", R"('it'\''s done')"},
      {"$HOME `id` \"x\" \\n\n", "'$HOME `id` \"x\" \\n\n'"},
      {"\xC3\xA5 \xE2\x9C\x93", "'\xC3\xA5 \xE2\x9C\x93'"},
      {"''", R"(''\'''\''')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shell_quote(c.text), c.quoted);
  }
}

TEST(LaunchLines, ScrubPrefixText) { EXPECT_EQ(ENV_SCRUB_PREFIX, kScrub); }

TEST(LaunchLines, RemoteControlLineExample) {
  // The label's apostrophe is quoted inside VORDA_RC_LABEL, while --name takes the tmux name, not
  // the label.
  EXPECT_EQ(rc_launch_command("/usr/local/bin/claude",
                              "vorda-it-s-done-0612-1a2b", "it's done"),
            "unset CLAUDECODE CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_EXECPATH "
            "AI_AGENT CLAUDE_AGENT_SDK_VERSION "
            "CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING; export "
            "VORDA_RC_LABEL='it'\\''s done' "
            "VORDA_RC_TMUX_NAME='vorda-it-s-done-0612-1a2b'; "
            "'/usr/local/bin/claude' "
            "remote-control --permission-mode bypassPermissions --name "
            "'vorda-it-s-done-0612-1a2b'");
}

TEST(LaunchLines, InteractiveLine) {
  struct Case {
    std::string path, tmux_name, label, line;
  };
  // A path with a space stays one word after quoting, and $PATH in the label is kept literally
  // rather than expanded.
  const Case cases[] = {
      {"/opt/my tools/claude", "vorda-chat-0612-1a2b", "chat about $PATH",
       kScrub +
           "export VORDA_RC_LABEL='chat about $PATH' "
           "VORDA_RC_TMUX_NAME='vorda-chat-0612-1a2b'; '/opt/my tools/claude' "
           "--permission-mode bypassPermissions -n 'chat about $PATH'"},
      // The -n argument stays even for an empty label.
      {"claude", "vorda--0612-1a2b", "",
       kScrub +
           "export VORDA_RC_LABEL='' VORDA_RC_TMUX_NAME='vorda--0612-1a2b'; "
           "'claude' --permission-mode bypassPermissions -n ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(interactive_launch_command(c.path, c.tmux_name, c.label), c.line);
  }
}

// Every argument of the resume line is quoted: a uuid or label holding
// shell syntax stays one literal argument.
TEST(LaunchLines, ResumeLineQuotesEveryArgument) {
  EXPECT_EQ(resume_launch_command("/opt/my tools/claude", "vorda-x-0612-1a2b",
                                  "it's $(done)", "0b7e1f0c-1111-4222-8333-9444"),
            kScrub +
                "export VORDA_RC_LABEL='it'\\''s $(done)' "
                "VORDA_RC_TMUX_NAME='vorda-x-0612-1a2b'; '/opt/my tools/claude' "
                "--resume '0b7e1f0c-1111-4222-8333-9444' --permission-mode "
                "bypassPermissions -n 'it'\\''s $(done)'");
  // The uuid is quoted like every other argument, so a quote and a command separator inside it
  // remain part of one --resume value.
  EXPECT_EQ(resume_launch_command("claude", "t", "l", "a'b; rm -rf /"),
            kScrub +
                "export VORDA_RC_LABEL='l' VORDA_RC_TMUX_NAME='t'; 'claude' "
                "--resume 'a'\\''b; rm -rf /' --permission-mode "
                "bypassPermissions -n 'l'");
}

TEST(ExtractRcUrl, Table) {
  struct Case {
    const char* name;
    std::string pane;
    std::optional<std::string> url;
  };
  // The pattern's character class excludes ')', '~', '+', ',', ';', quotes and newlines, so each
  // of them ends a match. The last accepted match wins, and a candidate on another host is skipped
  // without clearing an earlier accepted one.
  const Case cases[] = {
      {"nothing", "Starting...\n", std::nullopt},
      {"plain", "Continue at:\nhttps://claude.ai/code/session_01abc\n",
       "https://claude.ai/code/session_01abc"},
      {"last candidate wins",
       "https://claude.ai/code/session_old\nlater\n"
       "https://claude.ai/code/session_new\n",
       "https://claude.ai/code/session_new"},
      {"other hosts ignored",
       "https://example.com/a http://github.com/b?q=1\n", std::nullopt},
      {"other host after a candidate does not replace it",
       "https://claude.ai/code/session_1 then https://example.com/x",
       "https://claude.ai/code/session_1"},
      {"closing parenthesis ends the URL",
       "(see https://claude.ai/code/session_x)", "https://claude.ai/code/session_x"},
      {"stops at characters outside the class",
       "https://claude.ai/code/a~b https://claude.ai/c+d,e;f'g\"",
       "https://claude.ai/c"},
      {"port, fragment and query kept",
       "x https://claude.ai:443/code/s?x=1&y=2#top y",
       "https://claude.ai:443/code/s?x=1&y=2#top"},
      {"no scheme no match", "claude.ai/code/session_1", std::nullopt},
      {"subdomain of the host counts", "https://app.claude.ai/code/s1",
       "https://app.claude.ai/code/s1"},
      {"host compared without case", "https://Claude.AI/code/s1",
       "https://Claude.AI/code/s1"},
      {"a spoof after the real URL does not replace it",
       "https://claude.ai/code/real\nhttps://claude.ai.evil.example/code/x",
       "https://claude.ai/code/real"},
      {"wrapped lines are not joined", "https://claude.ai/code/sess\nion_1",
       "https://claude.ai/code/sess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_rc_url(c.pane), c.url);
  }
}

TEST(CheckSessionCwd, OnlyAnAbsoluteExistingDirectory) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path();
  const std::string file = (dir / "vorda-cwd-check-file").string();
  // An absolute path that exists but is not a directory, so stat succeeds and S_ISDIR fails.
  std::ofstream(file) << "x";
  constexpr const char* kRelative = "cwd must be an absolute path: ";
  constexpr const char* kMissing = "cwd is not an existing directory: ";
  struct Case {
    std::string cwd;
    const char* error_prefix;  // nullptr: accepted
  };
  // The absolute-path check comes first, so an empty string or one starting with '#' fails before
  // stat is called.
  const Case cases[] = {
      {dir.string(), nullptr},
      {"/", nullptr},
      {"", kRelative},
      {"relative/dir", kRelative},
      {"#(touch /tmp/x)", kRelative},
      {"/no/such/dir-vorda", kMissing},
      {file, kMissing},
      // A NUL must not cut the path to an existing "/tmp".
      {std::string("/tmp\0/etc", 9), kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd);
    Status checked = check_session_cwd(c.cwd);
    if (c.error_prefix == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_TRUE(checked.error().message.starts_with(c.error_prefix))
          << checked.error().message;
    }
  }
  fs::remove(file);
}

// A pane line merely mentioning the host was taken as the remote-control URL
// and fed the QR code and the link: only https on the host itself counts.
TEST(ExtractRcUrl, RefusesSpoofedHosts) {
  const char* spoofs[] = {
      "https://claude.ai.evil.example/code/session_phish",
      "https://evil.com/claude.ai",
      "https://evil.com/code?next=claude.ai",
      "https://evil.com#claude.ai",
      "https://user@claude.ai/code/s",  // the pattern stops at '@'
      "https://evilclaude.ai/code/s",
      "http://claude.ai/code/s",
      "https://claude.ai./code/s",
      "https://x..claude.ai/code/s",
      "https://.claude.ai/code/s",
      "https://claude.ai:evil/code/s",
      "https://claude.ai%2eevil.example/code/s",
      "https://evil.example%2f.claude.ai/code/s",
      "https://claude.aix/code/s",
      "https://console.anthropic.com/settings",
      "https://anthropic.com.evil.example/",
      "https://example.com/login?next=claude.ai%2Fcode",
  };
  for (const char* spoof : spoofs) {
    SCOPED_TRACE(spoof);
    EXPECT_EQ(extract_rc_url(spoof), std::nullopt);
    // Nor does it hide a real URL printed before it.
    EXPECT_EQ(extract_rc_url(std::string("https://claude.ai/code/ok\n") + spoof),
              "https://claude.ai/code/ok");
  }
}

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

// A private tmux server per test, killed and removed afterwards.
class LaunchInTmux : public ::testing::Test {
 protected:
  // Declared before dir_, because members are initialised in declaration order and dir_ is read
  // from the server's directory.
  testing_support::PrivateTmuxServer server_;
  const std::string dir_ = server_.dir().string();
};

// The launch line really runs under the shell tmux starts: the label reaches
// the program byte for byte, and a path with spaces works.
TEST_F(LaunchInTmux, SpawnRcSessionPassesLabelAndName) {
  fs::path bin_dir = fs::path(dir_) / "my bin";
  fs::create_directories(bin_dir);
  fs::path fake = bin_dir / "claude";
  fs::path out = fs::path(dir_) / "seen";
  {
    std::ofstream script(fake);
    // The script writes the label, its first and fifth arguments and CLAUDECODE, separated by '|'.
    // With the remote-control line, $1 is remote-control and $5 is the --name value. It then execs
    // cat, which keeps reading the pane and so keeps the session open.
    script << "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$VORDA_RC_LABEL\" \"$1\" "
              "\"$5\" \"$CLAUDECODE\" > '"
           << out.string() << "'\nexec cat\n";
  }
  // owner_all gives the owner read, write and execute, so the script can be run by its path.
  fs::permissions(fake, fs::perms::owner_all);
  const std::string label = "it's $HOME `id` \"q\"\nline2";
  // A variable the scrub prefix must remove from the new session.
  ASSERT_TRUE(tmux_new_session("keeper", dir_, "cat").ok());
  ASSERT_TRUE(run_capture({"tmux", "set-environment", "-g", "CLAUDECODE", "1"})
                  .ok());
  Status spawned = spawn_rc_session("rc-test", fake.string(), dir_, label);
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  std::string seen;
  // The script runs asynchronously inside tmux, so the file is polled every 30 ms for up to 100
  // tries, about three seconds, until it holds output.
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ifstream in(out);
    seen.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The empty last field shows CLAUDECODE was unset before claude ran, and the label arrives
  // unchanged with its quote, $HOME, backticks and newline.
  EXPECT_EQ(seen, label + "|remote-control|rc-test|");
}

TEST_F(LaunchInTmux, ClaudeLookupPrefersPath) {
  fs::path bin_dir = fs::path(dir_) / "with space";
  fs::create_directories(bin_dir);
  fs::path fake = bin_dir / "claude";
  { std::ofstream(fake) << "#!/bin/sh\n"; }
  fs::permissions(fake, fs::perms::owner_all);
  // Holding ScopedEnv in an optional lets path.reset() restore PATH right after the three lookups.
  // /usr/bin and /bin stay on PATH so sh itself can still be found.
  std::optional<ScopedEnv> path(std::in_place, "PATH",
                                bin_dir.string() + ":/usr/bin:/bin");
  auto found = find_claude_binary();
  auto which_sh = which_command("sh");
  auto which_none = which_command("no-such-command-vorda");
  path.reset();
  // The fake's directory comes first on PATH, so command -v reports it, and the space in that
  // directory survives because the output is returned as printed.
  EXPECT_EQ(found, fake.string());
  EXPECT_TRUE(which_sh.has_value());
  EXPECT_EQ(which_none, std::nullopt);
}

}  // namespace
}  // namespace vorda
