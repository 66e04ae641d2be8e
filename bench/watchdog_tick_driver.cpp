// Driver for bench/watchdog: CPU time (this process plus the tmux clients it
// waits for) of watchdog ticks over N recorded live sessions, against N bare
// `tmux list-sessions` runs measured in the same process.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "process.h"
#include "watchdog/assistant_processes.h"
#include "watchdog/watchdog_tick.h"
#include "state.h"
#include "text_util.h"

namespace {

// Sums user and system CPU of this process and of its children; RUSAGE_CHILDREN covers only
// children that have been waited for, so a tmux client started by a capture counts once it has
// exited and been reaped.
double cpu_seconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(self.ru_utime) + secs(self.ru_stime) +
         secs(children.ru_utime) + secs(children.ru_stime);
}

// Counts the entries of /proc whose names are all digits, that is, the live processes the bridge
// scan has to walk; an empty name is skipped, and an unreadable /proc gives 0.
int count_processes() {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) ++n;
    }
    closedir(d);
  }
  return n;
}

// CPU the tmux server has used so far; the captures run inside it.
double tmux_server_cpu_seconds() {
  // The server's pid comes from tmux itself. Any failure along the way returns 0, so the server
  // column reads zero instead of aborting the run.
  auto pid = vorda::run_capture({"tmux", "display-message", "-p", "#{pid}"});
  if (!pid.ok() || !pid->success()) return 0;
  std::string stat_path = "/proc/" + std::string(vorda::trim(pid->out)) + "/stat";
  FILE* f = std::fopen(stat_path.c_str(), "r");
  if (f == nullptr) return 0;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  // Fields after the command name in parentheses; utime and stime are the
  // 14th and 15th fields of the line.
  std::size_t close = stat.rfind(')');
  // The last ')' is used because the command name may itself hold ')' or spaces; counting fields
  // from it keeps the count right.
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // Skipping ") " lands on field 3. The eleven suppressed conversions are fields 3 to 13, so the
  // two %lu read fields 14 and 15.
  std::sscanf(stat.c_str() + close + 2,
              "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
              &stime);
  // The values are in clock ticks. For example, 250 ticks at 100 ticks per second give 2.5 s, so
  // the result is only as fine as one tick.
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Takes a copy so the caller's vector keeps its order, and picks the upper middle on even sizes:
// {1,2,3,4} gives index 2, value 3. It needs a non-empty vector.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SESSIONS PREFIX RUNS\n", argv[0]);
    return 2;
  }
  const int sessions = std::atoi(argv[1]);
  const std::string prefix = argv[2];
  // atoi gives 0 for text that is not a number; clamping runs to 1 guarantees each median has an
  // element.
  const int runs = std::max(1, std::atoi(argv[3]));

  vorda::State state;
  // The sessions are named prefix0 … prefix{N-1} and saved to the state before any timing, so
  // every tick loads these N sessions.
  for (int i = 0; i < sessions; ++i) {
    vorda::Session s;
    s.tmux_name = fmt::format("{}{}", prefix, i);
    s.label = s.tmux_name;
    s.label_slug = s.tmux_name;
    s.created_at = s.last_activity = vorda::Timestamp::now();
    state.sessions.push_back(s);
  }
  if (auto saved = vorda::save_state(state); !saved) {
    std::fprintf(stderr, "save_state: %s\n", saved.error().message.c_str());
    return 1;
  }

  std::vector<double> baseline, ticks, scans, servers;
  for (int r = 0; r < runs; ++r) {
    // The baseline is measured inside each run, next to the tick, so a drift in machine load
    // weighs on both alike.
    double t0 = cpu_seconds();
    for (int i = 0; i < sessions; ++i) {
      (void)vorda::run_capture({"tmux", "list-sessions"});
    }
    baseline.push_back(cpu_seconds() - t0);

    // Both server samples are taken outside the tick's CPU window, so the tmux clients they start
    // do not count toward the tick.
    double server0 = tmux_server_cpu_seconds();
    t0 = cpu_seconds();
    vorda::Status result = vorda::watchdog_tick();
    ticks.push_back(cpu_seconds() - t0);
    servers.push_back(tmux_server_cpu_seconds() - server0);
    if (!result) {
      std::fprintf(stderr, "tick failed: %s\n", result.error().message.c_str());
      return 1;
    }

    // The bridge scan is timed again on its own after the tick; its result is not used.
    t0 = cpu_seconds();
    auto bridges = vorda::scan_assistant_bridges(
        "/proc", std::string(std::getenv("HOME")) + "/.claude/sessions");
    scans.push_back(cpu_seconds() - t0);
  }

  // Reads back the state the ticks wrote, to count how many sessions got a URL.
  vorda::State after = *vorda::load_state();
  int with_url = 0;
  for (const auto& s : after.sessions) with_url += s.rc_url.has_value();

  double tick = median(ticks), base = median(baseline), scan = median(scans);
  double server = median(servers);
  fmt::print("sessions recorded and live:             {}\n", sessions);
  fmt::print("processes in /proc:                     {}\n", count_processes());
  fmt::print("runs (median reported):                 {}\n", runs);
  fmt::print("CPU of one tick (self + tmux clients):  {:.3f} s\n", tick);
  fmt::print("  of which the /proc scan alone:        {:.4f} s\n", scan);
  fmt::print("tmux server CPU during the tick:        {:.3f} s (clock ticks of {:.3f} s)\n",
             server, 1.0 / sysconf(_SC_CLK_TCK));
  fmt::print("tick + tmux server:                     {:.3f} s\n", tick + server);
  fmt::print("baseline, {} bare tmux list-sessions:  {:.3f} s\n", sessions, base);
  fmt::print("ratio tick / baseline:                  {:.2f}\n", tick / base);
  // The goal is checked against the tick plus the tmux server's CPU, not the tick alone.
  fmt::print("goal one tick < 1 s CPU (with server):  {}\n",
             tick + server < 1.0 ? "met" : "NOT met");
  fmt::print("sessions with a captured URL:           {}/{}\n", with_url, sessions);
  return 0;
}
