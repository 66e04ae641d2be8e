// `vorda-rc start`: claims the daemon lock, binds the listener, writes the
// pid file, and serves until SIGINT or SIGTERM. Pages and assets are answered
// on the I/O thread; every other request goes from there straight into one
// of two worker pools: one for quick routes, one for routes that wait.
#include "server/daemon.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "console.h"
#include "fd.h"
#include "file_io.h"
#include "memory_policy.h"
#include "process.h"
#include "server/daemon_settings.h"
#include "server/pid_file.h"
#include "server/http_server.h"
#include "server/json_body.h"
#include "workspace/page_urls.h"
#include "server/request_guard.h"
#include "server/request_queue.h"
#include "server/static_responses.h"
#include "server/router.h"
#include "search/search.h"
#include "watchdog/watchdog.h"
#include "state.h"

namespace vorda {

namespace {

constexpr int kWorkers = 8;
// Routes that wait for seconds (see is_slow_route) run here, so that eight
// of them at once never hold up the session list or a page.
constexpr int kSlowWorkers = 4;
constexpr std::size_t kSlowQueueCapacity = 16;
// Every connection holds at most one request in the program's hands, so a
// queue as long as the connection limit never turns one away; what bounds
// the memory of waiting requests is the connection limit itself.
constexpr std::size_t kQueueCapacity = HttpLimits{}.max_connections;
// Reads and writes are asynchronous, so one thread serves every connection;
// a second one only added context switches on small machines.
constexpr int kIoThreads = 1;
// On SIGINT or SIGTERM, how long answers still being worked on may take.
constexpr auto kStopGrace = std::chrono::seconds(5);

void name_this_thread(const std::string& name) {
  // Linux keeps 15 bytes of a thread name.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

// Counts the daemon's own threads so that stopping can wait for them with a
// deadline: a worker may be inside a handler that sleeps for seconds.
class ThreadTally {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    --running_;
    done_.notify_all();
  }
  bool wait_all(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, deadline, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;
};

using Queue = RequestQueue<PendingRequest>;

void worker_body(Queue& queue, const DaemonSettings& settings) {
  while (auto item = queue.pop()) {
    HttpResponse response;
    try {
      response = route_request(item->request(), settings);
    } catch (const std::exception& e) {
      response = json_error(500, e.what());
    }
    item->respond(std::move(response));
  }
}

void refuse_already_running() {
  // The pid file may not be written yet (the other daemon is still
  // binding); the lock's holder is named then.
  std::optional<std::uint32_t> pid;
  if (auto file = read_pid_file(); file && file->has_value()) pid = **file;
  if (!pid) {
    if (auto holder = daemon_lock_holder(); holder && holder->has_value() &&
                                            **holder > 0) {
      pid = static_cast<std::uint32_t>(**holder);
    }
  }
  print_error(pid ? fmt::format("daemon already running (pid {})", *pid)
                  : std::string("daemon already running"));
  print_hint(
      "Run `vorda-rc stop` first, or query `vorda-rc status` to inspect it.");
}

}  // namespace

Status start_daemon(std::uint16_t port, bool lan) {
  // Signals are caught from here on: one that comes during start-up stops
  // the daemon as soon as it serves, instead of killing it half set up.
  boost::asio::io_context signal_io;
  boost::asio::signal_set signals(signal_io);
  {
    boost::system::error_code ec;
    signals.add(SIGINT, ec);
    signals.add(SIGTERM, ec);
  }

  DaemonSettings settings;
  settings.port = port;
  settings.lan = lan;
  auto frames = frame_policy_from_environment(port);
  if (!frames) return frames.error();
  settings.frames = std::move(*frames);

  auto dir = state_dir();
  if (!dir) return dir.error();
  std::error_code dir_error;
  std::filesystem::create_directories(*dir, dir_error);
  if (dir_error) return os_error(dir_error.value());
  auto claimed = claim_daemon_lock();
  if (!claimed) return claimed.error();
  if (!claimed->has_value()) {
    refuse_already_running();
    return Error("already running");
  }
  // Held until the process ends; the kernel releases it however it ends.
  Fd daemon_lock = std::move(**claimed);
  auto pid_path = pid_file_path();
  if (!pid_path) return pid_path.error();

  print_ok(fmt::format("starting vorda-rc daemon on port {}", port));

  // Declared before the server, whose I/O thread pushes into them until it
  // is joined.
  Queue queue(kQueueCapacity);
  Queue slow_queue(kSlowQueueCapacity);

  const std::string host = lan ? "0.0.0.0" : "127.0.0.1";
  auto bound = HttpServer::bind(host, port);
  if (!bound) return bound.error();
  std::unique_ptr<HttpServer> server = std::move(*bound);
  // With --port 0 the system picks the port: everything that names the
  // daemon's own origin, and the listening line, use the bound one.
  if (port == 0) {
    port = server->port();
    settings.port = port;
    auto bound_frames = frame_policy_from_environment(port);
    if (!bound_frames) return bound_frames.error();
    settings.frames = std::move(*bound_frames);
  }
  // Only now: a start that fails to bind leaves no pid file behind.
  if (auto written = write_pid_file(*pid_path); !written) {
    return written.error();
  }
  server->set_log([](const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  });
  const GuardSettings guard = guard_settings_from_environment(settings);
  server->set_head_check([guard](const HttpRequest& head) {
    return guard_request(head, guard);
  });
  server->set_static_answers(StaticResponses::build(settings.frames, lan));
  server->set_dispatch([&queue, &slow_queue](PendingRequest request) {
    const bool slow = is_slow_route(request.request().method,
                                    request.request().path());
    if ((slow ? slow_queue : queue).try_push(request)) return;
    request.respond(json_error(
        503, slow ? "too many slow operations at once; try again shortly"
                  : "the daemon is busy or stopping; try again shortly"));
  });
  print_ok(fmt::format("vorda-rc daemon listening on http://{}:{}", host,
                       port));
  if (auto proxy = proxy_uri_template();
      proxy && guard.proxy_host && proxy_uri_is_path_based(*proxy)) {
    // The daemon cannot tell these apps' pages from its own.
    std::fputs(fmt::format("[vorda-rc] warning: VSCODE_PROXY_URI is "
                           "path-based, so every app proxied on {} shares "
                           "one origin with these pages and can drive the "
                           "API; the sub-domain form ({{{{port}}}}.{}) "
                           "gives each port its own origin\n",
                           *guard.proxy_host, *guard.proxy_host)
                   .c_str(),
               stderr);
  }
  std::fflush(stdout);

  keep_freed_memory_for_reuse();
  std::atomic<bool> shutdown{false};
  ThreadTally tally;
  std::vector<std::thread> threads;

  if (auto started = server->start(kIoThreads); !started) {
    (void)remove_pid_file();
    return started.error();
  }

  auto spawn = [&](std::string name, auto body) {
    try {
      tally.started();
      threads.emplace_back([&tally, thread_name = std::move(name), body] {
        name_this_thread(thread_name);
        try {
          body();
        } catch (const std::exception&) {
        }
        tally.finished();
      });
      return true;
    } catch (const std::system_error&) {
      tally.finished();
      return false;
    }
  };
  spawn("vorda-rc-watchdog", [&shutdown] { watchdog_loop(shutdown); });
  spawn("vorda-rc-search", [&shutdown] { search_index_loop(shutdown); });
  int workers = 0;
  for (int n = 0; n < kWorkers; ++n) {
    if (spawn(fmt::format("vorda-rc-worker-{}", n),
              [&] { worker_body(queue, settings); })) {
      ++workers;
    }
  }
  int slow_workers = 0;
  for (int n = 0; n < kSlowWorkers; ++n) {
    if (spawn(fmt::format("vorda-rc-slow-{}", n),
              [&] { worker_body(slow_queue, settings); })) {
      ++slow_workers;
    }
  }
  // Without threads a pool takes nothing: its requests are answered 503.
  if (workers == 0) queue.stop_taking();
  if (slow_workers == 0) slow_queue.stop_taking();

  // The main thread only waits for the signal to stop.
  signals.async_wait([](const boost::system::error_code&, int) {});
  try {
    signal_io.run();
  } catch (const std::exception&) {
  }

  // Stopping: no new connection or request is taken; answers being worked
  // on, and requests already queued, may finish within the grace period.
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  shutdown.store(true);
  server->stop_accepting();
  queue.stop_taking();
  slow_queue.stop_taking();
  const bool answered = server->wait_idle(deadline);
  const bool finished = answered && tally.wait_all(deadline);
  // Removed while the lock is still held, so a new daemon's pid file is
  // never the one removed.
  (void)remove_pid_file();
  server->shutdown();
  if (!finished) {
    // A handler is still sleeping or waiting for a child (or the watchdog
    // for tmux); its request is abandoned, as its connection already is.
    // The tmux and git children it waits for end with it, not after it.
    kill_timed_children();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  for (auto& t : threads) t.join();
  return Status();
}

}  // namespace vorda
