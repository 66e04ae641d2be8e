// `vorda-rc start`: claims the pid file, binds the listener, and feeds
// requests from the HTTP server through a bounded queue to a fixed pool of
// workers until SIGINT.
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
#include "file_io.h"
#include "memory_policy.h"
#include "server/daemon_settings.h"
#include "server/pid_file.h"
#include "server/http_server.h"
#include "server/json_body.h"
#include "workspace/page_urls.h"
#include "server/request_guard.h"
#include "server/request_queue.h"
#include "server/router.h"
#include "watchdog/watchdog.h"
#include "state.h"

namespace vorda {

namespace {

constexpr std::size_t kQueueCapacity = 32;
constexpr int kWorkers = 8;
// Reads and writes are asynchronous, so one thread serves every connection;
// a second one only added context switches on small machines.
constexpr int kIoThreads = 1;
// After SIGINT, how long threads still busy may take before the process
// ends anyway (a handler may be sleeping for seconds).
constexpr auto kStopGrace = std::chrono::milliseconds(900);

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

// Listens for SIGINT on a thread of its own. The handler only sets the flag
// and wakes the accept loop, wherever it waits.
class InterruptWatcher {
 public:
  InterruptWatcher(std::atomic<bool>& shutdown, HttpServer& server,
                   Queue& queue)
      : signals_(io_), shutdown_(shutdown), server_(server), queue_(queue) {
    boost::system::error_code ec;
    signals_.add(SIGINT, ec);
    if (ec) return;  // SIGINT then keeps its default action.
    arm();
    try {
      thread_ = std::thread([this] {
        name_this_thread("vorda-rc-signal");
        try {
          io_.run();
        } catch (const std::exception&) {
        }
      });
    } catch (const std::system_error&) {
      signals_.clear(ec);
    }
  }
  ~InterruptWatcher() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void arm() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      shutdown_.store(true);
      server_.stop_delivering();
      queue_.close();
      arm();
    });
  }

  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::atomic<bool>& shutdown_;
  HttpServer& server_;
  Queue& queue_;
  std::thread thread_;
};

}  // namespace

Status start_daemon(std::uint16_t port, bool lan) {
  auto running = read_pid_file();
  if (!running) return running.error();
  if (running->has_value()) {
    const std::uint32_t pid = **running;
    std::error_code exists_error;
    if (std::filesystem::exists(fmt::format("/proc/{}", pid), exists_error)) {
      print_error(fmt::format("daemon already running (pid {})", pid));
      print_hint(
          "Run `vorda-rc stop` first, or query `vorda-rc status` to inspect "
          "it.");
      return Error("already running");
    }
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
  auto pid_path = pid_file_path();
  if (!pid_path) return pid_path.error();
  if (auto written = write_pid_file(*pid_path); !written) {
    return written.error();
  }

  print_ok(fmt::format("starting vorda-rc daemon on port {}", port));

  const std::string host = lan ? "0.0.0.0" : "127.0.0.1";
  auto bound = HttpServer::bind(host, port);
  if (!bound) {
    (void)remove_pid_file();
    return bound.error();
  }
  std::unique_ptr<HttpServer> server = std::move(*bound);
  // With --port 0 the system picks the port: everything that names the
  // daemon's own origin, and the listening line, use the bound one.
  if (port == 0) {
    port = server->port();
    settings.port = port;
    auto bound_frames = frame_policy_from_environment(port);
    if (!bound_frames) {
      (void)remove_pid_file();
      return bound_frames.error();
    }
    settings.frames = std::move(*bound_frames);
  }
  server->set_refusal_log([](const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  });
  const GuardSettings guard = guard_settings_from_environment(settings);
  server->set_head_check([guard](const HttpRequest& head) {
    return guard_request(head, guard);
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
  Queue queue(kQueueCapacity);
  ThreadTally tally;
  std::vector<std::thread> threads;

  if (auto started = server->start(kIoThreads); !started) {
    (void)remove_pid_file();
    return started.error();
  }
  InterruptWatcher interrupt(shutdown, *server, queue);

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
  int workers = 0;
  for (int n = 0; n < kWorkers; ++n) {
    if (spawn(fmt::format("vorda-rc-worker-{}", n),
              [&] { worker_body(queue, settings); })) {
      ++workers;
    }
  }
  if (workers == 0) queue.close();

  // The accept loop.
  for (;;) {
    std::optional<PendingRequest> request = server->next_request();
    if (!request) break;
    // Dropped unanswered: the client sees an empty 500.
    if (shutdown.load()) break;
    if (!queue.push(*request)) {
      if (!shutdown.load()) {
        std::fputs(
            "[vorda-rc] worker pool channel broken — exiting accept loop\n",
            stderr);
      }
      break;
    }
  }

  // Stopping: nothing more is taken; what is queued is abandoned.
  shutdown.store(true);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  queue.close();
  queue.take_remaining();
  server->stop_delivering();
  (void)remove_pid_file();
  server->shutdown();

  if (!tally.wait_all(deadline)) {
    // A handler is still sleeping or waiting for a child; the request is
    // abandoned, as its connection already is. End the process now rather
    // than keep the user's terminal waiting for it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  for (auto& t : threads) t.join();
  return Status();
}

}  // namespace vorda
