/*
 * Runs the assistant's program with --version and reads a MAJOR.MINOR.PATCH version from its
 * output. read_cli_version turns a start failure, a time-out, a signal or a non-zero exit into an
 * Error before parse_cli_version looks at the output. parse_cli_version tries each word of the
 * first non-blank line in turn. version_word strips a leading "v" and any "-…" or "+…" suffix, and
 * version_part reads each of the three parts.
 */
#include "activity/cli_version.h"

#include <fmt/format.h>

#include "process.h"
#include "text_util.h"

namespace vorda {
namespace {

// Digits of one version part, at most 6 of them (no part is larger, and
// the value then fits an int).
std::optional<int> version_part(std::string_view digits) {
  // An empty part ("2..50") or one of seven digits ("1234567") fails; six digits at most keep the
  // value below int overflow.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<CliVersion> version_word(std::string_view word) {
  if (word.starts_with('v')) word.remove_prefix(1);
  const std::size_t suffix = word.find_first_of("-+");
  if (suffix != std::string_view::npos) word = word.substr(0, suffix);
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = word.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = version_part(word.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    // After part 2, dot is npos and npos + 1 would wrap to 0, so the rest is set empty instead.
    word = dot == std::string_view::npos ? std::string_view()
                                         : word.substr(dot + 1);
  }
  return CliVersion{parts[0], parts[1], parts[2]};
}

std::string_view first_line(std::string_view text) {
  text = trim(text);
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string CliVersion::text() const {
  return fmt::format("{}.{}.{}", major, minor, patch);
}

// A version that comes after other words on the first line is found; one that appears only on a
// later line is not.
std::optional<CliVersion> parse_cli_version(std::string_view output) {
  std::string_view line = first_line(output);
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t\r");
    if (auto version = version_word(line.substr(0, end))) return version;
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return std::nullopt;
}

Result<CliVersion> read_cli_version(const std::string& claude,
                                    std::chrono::milliseconds timeout) {
  ProcessSpec version_call;
  version_call.argv = {claude, "--version"};
  version_call.timeout = timeout;
  auto ran = run_process(version_call);
  if (!ran) return ran.error();
  if (!ran->exit_code) {
    return Error(fmt::format("killed by signal {}", ran->signal));
  }
  if (*ran->exit_code != 0) {
    return Error(fmt::format("exited with status {}", *ran->exit_code));
  }
  if (auto version = parse_cli_version(ran->out)) return *version;
  return Error(fmt::format("printed no version: {}",
                           debug_quoted(first_line(ran->out))));
}

}  // namespace vorda
