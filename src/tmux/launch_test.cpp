#include "tmux/launch.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

const std::string kScrub =
    "unset CLAUDECODE CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_EXECPATH AI_AGENT "
    "CLAUDE_AGENT_SDK_VERSION CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING; ";

TEST(ShellQuote, Table) {
  struct Case {
    std::string text, quoted;
  };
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
  EXPECT_EQ(rc_launch_command("/usr/local/bin/claude",
                              "vorda-it-s-done-0612-1a2b", "it's done"),
            "unset CLAUDECODE CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_EXECPATH "
            "AI_AGENT CLAUDE_AGENT_SDK_VERSION "
            "CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING; export "
            "VORDA_RC_LABEL='it'\\''s done'; '/usr/local/bin/claude' "
            "remote-control --permission-mode bypassPermissions --name "
            "'vorda-it-s-done-0612-1a2b'");
}

TEST(LaunchLines, InteractiveLine) {
  struct Case {
    std::string path, label, line;
  };
  const Case cases[] = {
      {"/opt/my tools/claude", "chat about $PATH",
       kScrub +
           "export VORDA_RC_LABEL='chat about $PATH'; '/opt/my tools/claude' "
           "--permission-mode bypassPermissions -n 'chat about $PATH'"},
      // The -n argument stays even for an empty label.
      {"claude", "",
       kScrub + "export VORDA_RC_LABEL=''; 'claude' --permission-mode "
                "bypassPermissions -n ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(interactive_launch_command(c.path, c.label), c.line);
  }
}

TEST(ExtractRcUrl, Table) {
  struct Case {
    const char* name;
    std::string pane;
    std::optional<std::string> url;
  };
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
      {"domain text in the query counts",
       "https://example.com/login?next=claude.ai%2Fcode",
       "https://example.com/login?next=claude.ai%2Fcode"},
      {"maker domain counts", "http://console.anthropic.com/settings",
       "http://console.anthropic.com/settings"},
      {"stops at characters outside the class",
       "https://claude.ai/code/a~b https://claude.ai/c+d,e;f'g\"",
       "https://claude.ai/c"},
      {"port, fragment and query kept",
       "x https://claude.ai:443/code/s?x=1&y=2#top y",
       "https://claude.ai:443/code/s?x=1&y=2#top"},
      {"no scheme no match", "claude.ai/code/session_1", std::nullopt},
      {"wrapped lines are not joined", "https://claude.ai/code/sess\nion_1",
       "https://claude.ai/code/sess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_rc_url(c.pane), c.url);
  }
}

}  // namespace
}  // namespace vorda
