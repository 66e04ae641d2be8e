/*
 * Runs tmux list-panes -a with kPaneListFormat and parses each line into pane id, pid and session,
 * taking the socket path from the first accepted line. The session is whatever follows the third
 * tab, tabs included.
 */
#include "tmux/pane_list.h"

#include <charconv>
#include <optional>

#include "process.h"
#include "text_util.h"
#include "tmux/tmux.h"

namespace vorda {

const std::string_view kPaneListFormat =
    "#{pane_id}\t#{pane_pid}\t#{socket_path}\t#{session_name}";

namespace {

// Cuts the text before the first tab off `rest`; nothing when there is no
// tab.
std::optional<std::string_view> next_field(std::string_view& rest) {
  std::size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(0, tab);
  rest.remove_prefix(tab + 1);
  return field;
}

}  // namespace

TmuxPaneList parse_pane_list(std::string_view output) {
  TmuxPaneList list;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    // With no newline left, substr takes the rest as the last line and output becomes empty, which
    // ends the loop.
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view()
                                           : output.substr(end + 1);
    auto id = next_field(line);
    auto pid_text = next_field(line);
    auto socket = next_field(line);
    if (!id || !pid_text || !socket || id->empty() || line.empty()) continue;
    pid_t pid = 0;
    // The whole field must parse: "not-a-pid" fails in from_chars, "77x" leaves unread text, and
    // "0" fails the positive check.
    auto [ptr, ec] = std::from_chars(
        pid_text->data(), pid_text->data() + pid_text->size(), pid);
    if (ec != std::errc() || ptr != pid_text->data() + pid_text->size() ||
        pid <= 0) {
      continue;
    }
    if (list.socket_path.empty()) list.socket_path = std::string(*socket);
    list.panes.push_back({std::string(*id), pid, std::string(line)});
  }
  return list;
}

TmuxPaneList tmux_list_panes() {
  ProcessSpec job;
  job.argv = {"tmux", "list-panes", "-a", "-F", std::string(kPaneListFormat)};
  job.stdout_mode = StreamMode::kCapture;
  job.stderr_mode = StreamMode::kNull;
  job.timeout = tmux_time_limit();
  auto outcome = run_process(job);
  // A failed launch, a timeout or a non-zero exit, as when no server runs, all give an empty list.
  if (!outcome.ok() || !outcome->success()) return {};
  return parse_pane_list(utf8_lossy(outcome->out));
}

}  // namespace vorda
