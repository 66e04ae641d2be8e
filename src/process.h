// Runs one child process with an explicit argument vector and waits for it.
// Every child is reaped before run_process returns, time-out or not.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace vorda {

enum class StreamMode {
  kInherit,  // the child shares the caller's stream
  kCapture,  // collected into ProcessOutcome
  kNull,     // connected to /dev/null
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  // Standard input: inherited, /dev/null, or fed from `input` when set.
  StreamMode stdin_mode = StreamMode::kNull;
  std::optional<std::string> input;
  StreamMode stdout_mode = StreamMode::kCapture;
  StreamMode stderr_mode = StreamMode::kCapture;
  std::optional<std::string> cwd;
  // Variables set (name, value) or removed (name, nullopt) in the child.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // After this long the child (and its process group) is killed and reaped,
  // and the run fails with "timed out after {}s", of kind timed_out.
  std::optional<std::chrono::milliseconds> timeout;
  // Captured standard output stops at this many bytes: the pipe is closed,
  // so a child that goes on writing ends by SIGPIPE, and `out_cut` is set.
  // Keeps a tool that prints without bound (a huge diff) from growing the
  // caller's memory.
  std::optional<std::size_t> max_output;
};

struct ProcessOutcome {
  // Exit status when the child exited normally; nullopt when a signal ended it.
  std::optional<int> exit_code;
  int signal = 0;
  std::string out;  // captured standard output (empty unless captured)
  std::string err;  // captured standard error (empty unless captured)
  bool out_cut = false;  // standard output reached ProcessSpec::max_output

  bool success() const { return exit_code.has_value() && *exit_code == 0; }
};

// Fails only when the child cannot be started (the OS error, e.g.
// "No such file or directory (os error 2)") or when the time-out expires.
Result<ProcessOutcome> run_process(const ProcessSpec& job);

// Kills every child still running under a time limit, with its process
// group; each run_process call still reaps its own child. For a process
// about to end without waiting for the calls in flight.
void kill_timed_children();

// Shorthand: argv with both output streams captured, stdin from /dev/null.
Result<ProcessOutcome> run_capture(std::vector<std::string> argv);

}  // namespace vorda
