// Raw bytes on a TCP connection to the real HTTP server, running in this
// process on a loopback port: request line, headers, chunked and
// fixed-length bodies, pipelined requests, Expect: 100-continue and the
// server's own refusals. Complete requests go through the request guard and
// are answered with a short summary, so responses are written too.
//
// The client writes the input, half-closes and reads until the server
// closes; every socket step is bounded by a deadline, and a server that
// neither answers nor closes within it is reported as a fault.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_support.h"
#include "server/http_server.h"
#include "server/json_body.h"
#include "server/request_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorda::fuzz::require;

// Far above the server's own time-outs below, so only a stuck connection
// reaches it.
constexpr auto kDeadline = std::chrono::seconds(10);

struct LoopbackServer {
  std::unique_ptr<vorda::HttpServer> server;
  std::uint16_t port = 0;
};

LoopbackServer* g_server = nullptr;

// Requests reach here only past the guard, which the server runs on the
// header as the daemon does.
vorda::HttpResponse answer(const vorda::HttpRequest& request) {
  nlohmann::json summary = {{"method", request.method},
                            {"target", request.target},
                            {"headers", request.headers.size()},
                            {"body_bytes", request.body.size()}};
  return vorda::json_response(200, summary);
}

void stop_server() {
  if (g_server == nullptr) return;
  g_server->server->shutdown();
  delete g_server;
  g_server = nullptr;
}

void start_server() {
  vorda::HttpLimits limits;
  limits.max_body_bytes = 64 * 1024;  // small enough for inputs to exceed
  limits.max_connections = 8;
  limits.idle_timeout = std::chrono::seconds(2);
  limits.header_timeout = std::chrono::seconds(2);
  limits.body_timeout = std::chrono::seconds(2);
  limits.write_timeout = std::chrono::seconds(2);

  auto* loopback = new LoopbackServer;
  auto bound = vorda::HttpServer::bind("127.0.0.1", 0, limits);
  require(bound.ok(), "bind a loopback port");
  loopback->server = std::move(*bound);
  loopback->port = loopback->server->port();
  loopback->server->set_log([](const std::string&) {});
  // Answered where the request arrives, as the daemon answers its quick
  // routes: nothing here blocks.
  loopback->server->set_dispatch([](vorda::PendingRequest pending) {
    pending.respond(answer(pending.request()));
  });
  loopback->server->set_head_check([](const vorda::HttpRequest& head) {
    static const vorda::GuardSettings guard;
    return vorda::guard_request(head, guard);
  });
  require(loopback->server->start(1).ok(), "start the server");
  g_server = loopback;
  std::atexit(stop_server);
}

// Waits for `events` on `fd` until `deadline`; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the call report it
  }
}

int connect_to_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  require(fd >= 0, "client socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(g_server->port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    require(errno == EINPROGRESS, "connect to the loopback server");
    require(wait_for(fd, POLLOUT, Clock::now() + kDeadline),
            "the server accepts within the deadline");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    require(error == 0, "connect to the loopback server");
  }
  return fd;
}

// Sends `bytes` and half-closes, reading whatever comes back meanwhile so a
// server answering early never blocks the write. Returns what was read; the
// reading ends at the server's close.
std::string exchange(int fd, std::string_view bytes) {
  const Clock::time_point deadline = Clock::now() + kDeadline;
  std::string received;
  bool sending = true;
  if (bytes.empty()) {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  }
  char buffer[16384];
  while (true) {
    short events = POLLIN;
    if (sending) events |= POLLOUT;
    require(wait_for(fd, events, deadline),
            "the server answers or closes within the deadline");
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK &&
                          errno != EINTR)) {
      return received;  // closed or reset by the server
    }
    if (sending) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
                 errno != EINTR) {
        sending = false;  // the server closed early; read what it said
      }
      if (bytes.empty()) {
        ::shutdown(fd, SHUT_WR);
        sending = false;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int fd = connect_to_server();
  const std::string answer_bytes = exchange(fd, input);
  ::close(fd);
  if (!answer_bytes.empty()) {
    require(answer_bytes.starts_with("HTTP/1.1 ") ||
                answer_bytes.starts_with("HTTP/1.0 "),
            "the server answers with an HTTP status line");
  }
  return 0;
}
