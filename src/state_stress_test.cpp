// Concurrent writers in separate processes must lose no update, and a reader
// must find a whole state.json at every moment, even when writers die with
// SIGKILL in the middle of a cycle.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "state.h"
#include "test_support.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

constexpr int kWriters = 8;
constexpr int kCyclesPerWriter = 200;
constexpr int kVictims = 3;

Session numbered_session(const std::string& prefix, int writer, int cycle) {
  Session s;
  s.tmux_name = fmt::format("{}-{}-{}", prefix, writer, cycle);
  s.label = s.tmux_name;
  s.label_slug = s.tmux_name;
  s.created_at = Timestamp::now();
  s.last_activity = s.created_at;
  return s;
}

// Runs in a forked child: appends one distinct session per cycle. Exits with
// _exit so the parent's test framework never runs twice.
[[noreturn]] void run_writer(int writer, int cycles) {
  for (int cycle = 0; cycle < cycles; ++cycle) {
    auto status = update_state([&](State& state) {
      state.sessions.push_back(numbered_session("w", writer, cycle));
      return true;
    });
    if (!status.ok()) ::_exit(10);
  }
  ::_exit(0);
}

// Runs in a forked child until killed: rewrites one entry of its own, so the
// file does not grow while the victim keeps taking the lock and saving.
[[noreturn]] void run_victim(int victim) {
  for (unsigned long cycle = 0;; ++cycle) {
    (void)update_state([&](State& state) {
      state.threads_cse[fmt::format("victim-{}", victim)] =
          fmt::format("cse_{}", cycle);
      return true;
    });
  }
}

pid_t fork_writer(int writer) {
  pid_t pid = ::fork();
  if (pid == 0) run_writer(writer, kCyclesPerWriter);
  return pid;
}

pid_t fork_victim(int victim) {
  pid_t pid = ::fork();
  if (pid == 0) run_victim(victim);
  return pid;
}

bool read_whole_file(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
  ::close(fd);
  return n == 0;
}

TEST(StateStressTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  ScopedHome home;
  const std::string path = home.file().string();

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork_writer(w);
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }

  // Victims write forever and are killed at random moments of their cycles;
  // each death is replaced until the real writers are done.
  std::vector<pid_t> victims;
  int next_victim = 0;
  for (int v = 0; v < kVictims; ++v) {
    victims.push_back(fork_victim(next_victim++));
  }

  size_t reads = 0, parse_failures = 0, kills = 0;
  std::string first_failure;
  std::string text;
  auto all_writers_done = [&] {
    for (pid_t& pid : writers) {
      if (pid == 0) continue;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "writer status " << status;
        pid = 0;
      }
    }
    for (pid_t pid : writers) {
      if (pid != 0) return false;
    }
    return true;
  };

  unsigned seed = 12345;
  while (!all_writers_done()) {
    if (read_whole_file(path, text)) {
      ++reads;
      auto parsed = parse_state(text);
      if (!parsed.ok()) {
        ++parse_failures;
        if (first_failure.empty()) first_failure = parsed.error().message;
      }
    }
    seed = seed * 1103515245 + 12345;
    if ((seed >> 16) % 4 == 0) {
      size_t slot = (seed >> 8) % victims.size();
      ::kill(victims[slot], SIGKILL);
      ::waitpid(victims[slot], nullptr, 0);
      ++kills;
      victims[slot] = fork_victim(next_victim++);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (pid_t pid : victims) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  EXPECT_EQ(parse_failures, 0u) << first_failure;
  EXPECT_GT(reads, 0u);
  EXPECT_GT(kills, 0u);

  auto final_state = load_state();
  ASSERT_TRUE(final_state.ok()) << final_state.error().message;
  std::set<std::string> names;
  size_t writer_sessions = 0;
  for (const Session& s : final_state->sessions) {
    if (s.tmux_name.rfind("w-", 0) == 0) {
      ++writer_sessions;
      names.insert(s.tmux_name);
    }
  }
  EXPECT_EQ(writer_sessions, static_cast<size_t>(kWriters * kCyclesPerWriter));
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kCyclesPerWriter));
  for (int w = 0; w < kWriters; ++w) {
    for (int c = 0; c < kCyclesPerWriter; ++c) {
      if (names.count(fmt::format("w-{}-{}", w, c)) == 0) {
        ADD_FAILURE() << "lost w-" << w << "-" << c;
        return;
      }
    }
  }
}

// Writers that find nothing to store remove the state directory they made,
// lock file included, while others wait on that lock or are about to make the
// directory themselves. No save may be lost to a lock taken on a removed file.
TEST(StateStressTest, FirstUseRemovalRacesLoseNothing) {
  ScopedHome home;
  constexpr int kRounds = 25;
  constexpr int kChildren = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::error_code ec;
    std::filesystem::remove_all(home.file().parent_path(), ec);
    std::vector<pid_t> children;
    for (int child = 0; child < kChildren; ++child) {
      pid_t pid = ::fork();
      if (pid == 0) {
        auto nothing = [](State&) { return false; };
        bool ok = update_state(nothing).ok();
        ok = ok && update_state([&](State& state) {
                     state.sessions.push_back(
                         numbered_session("r", child, round));
                     return true;
                   }).ok();
        ok = ok && update_state(nothing).ok();
        ::_exit(ok ? 0 : 10);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto state = load_state();
    ASSERT_TRUE(state.ok()) << state.error().message;
    ASSERT_EQ(state->sessions.size(), static_cast<size_t>(kChildren))
        << "round " << round;
  }
}

}  // namespace
}  // namespace vorda
