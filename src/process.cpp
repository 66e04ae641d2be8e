/*
 * Runs a child process through posix_spawnp, with each standard stream inherited, sent to
 * /dev/null or connected to a pipe. A single poll loop then feeds the child's input and collects
 * its output until every pipe end the parent holds is closed. With a time limit, the child leads
 * its own process group and is listed in a global set that kill_timed_children reads. It is killed
 * together with its group when the deadline passes, either during the loop or while it is awaited.
 * The child always starts with default signal dispositions, an empty signal mask, and no
 * descriptors above 2 from this process.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "fd.h"

// The process environment: the base that build_environment edits, and what the child gets when
// there are no changes.
extern char** environ;

namespace vorda {
namespace {

// Children started with a time limit, each the leader of its own process
// group, for a daemon that must stop without waiting for them.
std::mutex g_timed_mutex;
// Guarded by g_timed_mutex; holds the pids of running timed children, which are also their process
// group ids.
std::set<pid_t> g_timed_children;

// Keeps a timed child listed from its spawn until run_process returns.
class TimedChildListing {
 public:
  // Listing in the constructor and unlisting in the destructor cover every return after the spawn,
  // including the error returns.
  explicit TimedChildListing(pid_t pid) : pid_(pid) {
    std::lock_guard lock(g_timed_mutex);
    g_timed_children.insert(pid_);
  }
  ~TimedChildListing() {
    std::lock_guard lock(g_timed_mutex);
    g_timed_children.erase(pid_);
  }
  TimedChildListing(const TimedChildListing&) = delete;
  TimedChildListing& operator=(const TimedChildListing&) = delete;

 private:
  pid_t pid_;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Both ends are close-on-exec; the child still gets its end, because the dup2 action makes a copy
// without that flag.
bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return true;
}

// Owns posix_spawn's attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A change with a value replaces the inherited variable of that name, and one without a value
// removes it. For env {PATH: "/x", HOME: none}, the inherited PATH and HOME are dropped and only
// "PATH=/x" is added. When a name repeats in job.env, its last entry wins through the map.
std::vector<std::string> build_environment(const ProcessSpec& job) {
  std::map<std::string, std::optional<std::string>> changes;
  for (const auto& [name, value] : job.env) changes[name] = value;
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (changes.count(name) == 0) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers point into `strings`, which must outlive them and must not be resized; the trailing
// nullptr ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// If F_GETFL fails, the descriptor is left as it is.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// Returns an error only when setup or the spawn fails, or when the time limit passes; a child that
// exits nonzero or is killed by a signal is an ordinary outcome, with exit_code or signal set.
Result<ProcessOutcome> run_process(const ProcessSpec& job) {
  if (job.argv.empty()) return Error("empty argument vector");

  SpawnSetup setup;
  Pipe in_pipe, out_pipe, err_pipe;
  const bool feed_input = job.input.has_value();

  // child_reads chooses the end the child gets: the read end for stdin, the write end for stdout
  // and stderr. kNull opens /dev/null in the child instead, and any other non-inherit mode makes a
  // pipe.
  auto connect = [&](int target, StreamMode mode, Pipe& pipe,
                     bool child_reads) -> bool {
    if (mode == StreamMode::kInherit) return true;
    if (mode == StreamMode::kNull) {
      return posix_spawn_file_actions_addopen(
                 &setup.actions, target, "/dev/null",
                 child_reads ? O_RDONLY : O_WRONLY, 0) == 0;
    }
    if (!make_pipe(pipe)) return false;
    int child_end = child_reads ? pipe.read_end.get() : pipe.write_end.get();
    return posix_spawn_file_actions_adddup2(&setup.actions, child_end,
                                            target) == 0;
  };

  // Given input always needs a pipe on stdin, whatever stdin_mode says.
  StreamMode in_mode = feed_input ? StreamMode::kCapture : job.stdin_mode;
  if (!connect(STDIN_FILENO, in_mode, in_pipe, true) ||
      !connect(STDOUT_FILENO, job.stdout_mode, out_pipe, false) ||
      !connect(STDERR_FILENO, job.stderr_mode, err_pipe, false)) {
    return os_error(errno);
  }
  // Descriptors opened without close-on-exec elsewhere in the process (a
  // listening socket, client connections) must not leak into children: a
  // tmux server started from a worker would otherwise keep them open for
  // its whole life.
  if (posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) != 0) {
    return os_error(errno);
  }
  if (job.cwd) {
    if (posix_spawn_file_actions_addchdir_np(&setup.actions,
                                             job.cwd->c_str()) != 0) {
      return os_error(errno);
    }
  }

  // The child starts with default signal dispositions and an empty mask, so
  // an ignored SIGPIPE in the daemon does not leak into tools it runs.
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigfillset(&defaults);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  // A child that may be killed on time-out gets its own process group so that
  // its descendants go with it.
  if (job.timeout) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Process group 0 means a new group whose id is the child's pid, which is what lets kill(-pid)
    // reach the whole group.
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  // argv is copied because pointers() needs writable character buffers.
  std::vector<std::string> args = job.argv;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp;
  std::vector<std::string> env_strings;
  // With no changes, the child gets this process's environ unchanged.
  if (!job.env.empty()) {
    env_strings = build_environment(job);
    envp = pointers(env_strings);
  }

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr,
                          argv.data(), envp.empty() ? environ : envp.data());
  // posix_spawnp reports failure in its return value, not in errno.
  if (rc != 0) return os_error(rc);
  std::optional<TimedChildListing> listing;
  if (job.timeout) listing.emplace(pid);

  // The parent keeps only its own ends.
  in_pipe.read_end.reset();
  // Closing the write ends here is what lets the reads see end of file once the child and its
  // descendants close theirs.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();

  ProcessOutcome outcome;
  // Without input, this binds to a temporary whose life is extended to the end of the function.
  const std::string& input = feed_input ? *job.input : std::string();
  size_t input_written = 0;
  if (feed_input) {
    set_nonblocking(in_pipe.write_end.get());
    // Empty input closes stdin at once, so the child sees end of file without any write.
    if (input.empty()) in_pipe.write_end.reset();
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline =
      job.timeout ? Clock::now() + *job.timeout : Clock::time_point::max();
  bool timed_out = false;

  // The loop ends once stdin has taken all its input and both outputs have reached end of file or
  // an error; the ends of inherited or /dev/null streams were never valid, so they never hold the
  // loop.
  while (in_pipe.write_end.get() >= 0 || out_pipe.read_end.get() >= 0 ||
         err_pipe.read_end.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_pipe.write_end.get() >= 0) {
      idx_in = n;
      fds[n++] = {in_pipe.write_end.get(), POLLOUT, 0};
    }
    if (out_pipe.read_end.get() >= 0) {
      idx_out = n;
      fds[n++] = {out_pipe.read_end.get(), POLLIN, 0};
    }
    if (err_pipe.read_end.get() >= 0) {
      idx_err = n;
      fds[n++] = {err_pipe.read_end.get(), POLLIN, 0};
    }
    int wait_ms = -1;
    if (job.timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // Waits at most a second per round, so the deadline is checked again each time: 2500 ms left
      // gives waits of 1000, 1000 and then 500.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A read of 0 or a hard error closes the read end, which drops it from later polls; EINTR and
    // EAGAIN keep it for the next round.
    auto drain = [](Pipe& pipe, std::string& sink) {
      char buf[65536];
      ssize_t got = ::read(pipe.read_end.get(), buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe.read_end.reset();
      }
    };
    if (idx_out >= 0 && fds[idx_out].revents != 0) {
      drain(out_pipe, outcome.out);
      // Reaching max_output closes stdout's read end, so the child's later writes there fail; e.g.
      // a limit of 100 reached by reads totalling 130 keeps 100 bytes and sets out_cut.
      if (job.max_output && outcome.out.size() >= *job.max_output) {
        outcome.out.resize(*job.max_output);
        outcome.out_cut = true;
        out_pipe.read_end.reset();
      }
    }
    if (idx_err >= 0 && fds[idx_err].revents != 0) drain(err_pipe, outcome.err);
    // The end is nonblocking, so each write passes only what the pipe takes now and the rest goes
    // in later rounds; closing the end after the last byte gives the child end of file.
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      ssize_t put = ::write(in_pipe.write_end.get(), input.data() + input_written,
                            input.size() - input_written);
      if (put > 0) input_written += static_cast<size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) ||
          input_written == input.size()) {
        in_pipe.write_end.reset();
      }
    }
  }

  // kill(-pid) reaches the whole group; the second kill covers the child itself.
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  } else if (job.timeout) {
    // Output closed; the child may still be running. Wait up to the deadline.
    Fd exit_fd;
    bool pidfd_tried = false;
    while (true) {
      int status = 0;
      // WNOHANG returns 0 while the child runs; a child reaped here is returned from directly, so
      // the final waitpid is not reached.
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
        return outcome;
      }
      // A waitpid error other than EINTR returns the outcome without an exit code or signal.
      if (done < 0 && errno != EINTR) return outcome;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        break;
      }
      // Output closes a moment before the child can be reaped; waiting on
      // its pidfd wakes as it exits instead of after a fixed nap, which
      // every short-lived tool (tmux above all) would pay.
      if (exit_fd.get() < 0 && !pidfd_tried) {
        pidfd_tried = true;
        // pidfd_open may fail, for example on kernels without it; exit_fd then stays invalid and
        // the loop naps 1 ms between checks.
        exit_fd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
      }
      if (exit_fd.get() >= 0) {
        pollfd exited{exit_fd.get(), POLLIN, 0};
        (void)::poll(&exited, 1,
                     static_cast<int>(std::min<long long>(left.count(), 1000)));
      } else {
        ::usleep(1000);
      }
    }
  }

  int status = 0;
  // Reaps the child on every path that reaches here, killed or not, so no zombie is left behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A whole number of seconds is reported in seconds: 5000 ms gives "timed out after 5s", and 1500
  // ms gives "timed out after 1500ms".
  if (timed_out) {
    const long long ms = job.timeout->count();
    return Error(ErrorKind::timed_out,
                 ms % 1000 == 0 ? fmt::format("timed out after {}s", ms / 1000)
                                : fmt::format("timed out after {}ms", ms));
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// Holds the mutex while it signals, so a run_process that returns meanwhile waits before unlisting
// its child.
void kill_timed_children() {
  std::lock_guard lock(g_timed_mutex);
  for (pid_t pid : g_timed_children) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

// Uses ProcessSpec's defaults apart from argv: no input, no time limit, and the default stream
// modes.
Result<ProcessOutcome> run_capture(std::vector<std::string> argv) {
  ProcessSpec job;
  job.argv = std::move(argv);
  return run_process(job);
}

}  // namespace vorda
