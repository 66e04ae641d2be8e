#include "tmux/pane_captures.h"

#include <algorithm>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "process.h"
#include "text_util.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"

namespace vorda {
namespace {

// Small enough that the command list stays far below tmux's message size.
constexpr std::size_t kPanesPerClient = 32;

// A line no pane shows by accident: it separates the captures in the output.
std::string random_marker() {
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> dist;
  return fmt::format("vorda-rc-pane-break-{:016x}{:016x}", dist(rd), dist(rd));
}

// Captures names[begin, end) with one client. Fills `texts` for every pane
// whose capture is followed by the next marker; returns how many were.
std::size_t capture_batch(const std::vector<std::string>& names,
                          std::size_t begin, std::size_t end,
                          std::uint64_t lines, const std::string& marker,
                          std::vector<std::string>& texts, bool& hung) {
  ProcessSpec job;
  job.argv = {"tmux", "display-message", "-p", marker};
  const std::string start_line = fmt::format("-{}", lines);
  for (std::size_t i = begin; i < end; ++i) {
    // A name tmux could resolve to another session gets no capture, only
    // its marker, so its text stays empty and the order holds.
    if (check_session_name(names[i])) {
      job.argv.insert(job.argv.end(), {";", "capture-pane", "-t",
                                       pane_target(names[i]), "-p", "-S",
                                       start_line});
    }
    job.argv.insert(job.argv.end(), {";", "display-message", "-p", marker});
  }
  job.stdout_mode = StreamMode::kCapture;
  job.stderr_mode = StreamMode::kNull;
  job.timeout = tmux_time_limit();
  auto outcome = run_process(job);
  if (!outcome.ok()) {
    hung = outcome.error().kind == ErrorKind::timed_out;
    return 0;
  }

  const std::string separator = marker + "\n";
  std::string_view out = outcome->out;
  if (!out.starts_with(separator)) return 0;
  std::size_t at = separator.size();
  std::size_t done = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::size_t next = out.find(separator, at);
    if (next == std::string_view::npos) break;
    texts[i] = utf8_lossy(out.substr(at, next - at));
    at = next + separator.size();
    ++done;
  }
  return done;
}

}  // namespace

std::vector<std::string> capture_panes(const std::vector<std::string>& names,
                                       std::uint64_t lines) {
  std::vector<std::string> texts(names.size());
  const std::string marker = random_marker();
  std::size_t next = 0;
  while (next < names.size()) {
    std::size_t end = std::min(names.size(), next + kPanesPerClient);
    bool hung = false;
    next += capture_batch(names, next, end, lines, marker, texts, hung);
    // A tmux that did not answer would not answer the panes one by one
    // either: each would wait out the whole limit again.
    if (hung) break;
    if (next < end) {
      // The batch stopped at this pane: capture it alone, then go on.
      auto text = tmux_capture_pane(names[next], lines);
      if (text.ok()) texts[next] = std::move(*text);
      ++next;
    }
  }
  return texts;
}

}  // namespace vorda
