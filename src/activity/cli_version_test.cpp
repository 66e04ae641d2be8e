/*
 * Checks parse_cli_version against sample outputs, CliVersion's ordering and text, and
 * read_cli_version against small sh scripts written to a temporary directory with a 300 ms limit.
 * Each case runs under SCOPED_TRACE, so a failure names its input.
 */
#include "activity/cli_version.h"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(CliVersion, ParsesWhatTheAssistantPrints) {
  struct Case {
    std::string output;
    std::optional<CliVersion> version;
  };
  // The nullopt cases mark the parser's limits: no version word, only two parts, a non-digit part,
  // four parts, an empty part, seven digits, and a version only on the second line.
  const Case cases[] = {
      {"2.1.50 (Claude Code)\n", CliVersion{2, 1, 50}},
      {"2.0.30 (Claude Code)", CliVersion{2, 0, 30}},
      {"  2.1.120\n", CliVersion{2, 1, 120}},
      {"v2.1.3", CliVersion{2, 1, 3}},
      {"2.1.78-beta.2 (Claude Code)", CliVersion{2, 1, 78}},
      {"Claude Code 2.1.101", CliVersion{2, 1, 101}},
      {"1.0.128 (Claude Code)", CliVersion{1, 0, 128}},
      {"\n\n2.1.5 (Claude Code)\nsomething 3.0.0", CliVersion{2, 1, 5}},
      {"", std::nullopt},
      {"(Claude Code)", std::nullopt},
      {"2.1", std::nullopt},
      {"2.1.x", std::nullopt},
      {"2.1.50.7", std::nullopt},
      {"2..50", std::nullopt},
      {"1234567.0.0", std::nullopt},
      {"error: unknown option\n2.1.50", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parse_cli_version(c.output), c.version);
  }
}

TEST(CliVersion, OrdersByPartsAsNumbers) {
  // Parts compare as numbers: 45 < 100, though "45" would sort after "100" as text.
  EXPECT_LT((CliVersion{2, 0, 45}), (CliVersion{2, 0, 100}));
  EXPECT_LT((CliVersion{2, 0, 100}), (CliVersion{2, 1, 0}));
  EXPECT_LT((CliVersion{1, 99, 99}), (CliVersion{2, 0, 0}));
  EXPECT_EQ((CliVersion{2, 1, 78}).text(), "2.1.78");
}

TEST(CliVersion, RunsTheProgramWithATimeLimit) {
  TempDir dir("vorda-cli-version");
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = (dir.path() / name).string();
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  struct Case {
    std::string program;
    std::string result;  // the version, or the error
  };
  const Case cases[] = {
      {script("good", "[ \"$1\" = --version ] && echo '2.1.50 (Claude Code)'"),
       "2.1.50"},
      {script("fails", "echo broken >&2; exit 3"), "exited with status 3"},
      {script("talks", "echo 'Welcome!'"), "printed no version: \"Welcome!\""},
      {script("hangs", "exec sleep 30"), "timed out after 300ms"},
      {(dir.path() / "absent").string(), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto started = std::chrono::steady_clock::now();
    auto version = read_cli_version(c.program, std::chrono::milliseconds(300));
    // The hanging script sleeps 30 s, so finishing well under 5 s shows that the 300 ms limit
    // ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Each case yields one string: the version text on success, else the error message.
    EXPECT_EQ(version.ok() ? version->text() : version.error().message,
              c.result);
  }
}

}  // namespace
}  // namespace vorda
