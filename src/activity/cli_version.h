// The installed assistant's version, as `claude --version` prints it
// ("2.1.50 (Claude Code)"). Which hook events the settings may name depends
// on it: before 2.1.101 one event name the assistant does not know made it
// ignore the whole settings file.
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

struct CliVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  auto operator<=>(const CliVersion&) const = default;
  std::string text() const;  // "2.1.50"
};

// The first word of the first line of the form MAJOR.MINOR.PATCH (a "v"
// before it and a "-…" or "+…" after it allowed); nothing when there is
// none.
std::optional<CliVersion> parse_cli_version(std::string_view output);

inline constexpr std::chrono::milliseconds kCliVersionTimeout{8000};

// Runs `{claude} --version` (standard input from /dev/null, both outputs
// captured, killed after `timeout`). Errors: the start failure or time-out
// of run_process, "exited with status {n}", "killed by signal {n}", and
// "printed no version: {first line}".
Result<CliVersion> read_cli_version(
    const std::string& claude,
    std::chrono::milliseconds timeout = kCliVersionTimeout);

}  // namespace vorda
