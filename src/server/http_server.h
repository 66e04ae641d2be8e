// The HTTP/1.1 listener. Connections are accepted, read, parsed and written
// on the server's own I/O thread. The embedded pages and assets are answered
// right there from prepared bytes; every other complete request goes to the
// dispatch function, also on the I/O thread, which hands it to a worker. A
// connection has at most one request in the program's hands, and waits
// without a thread while it is idle or slow, so neither idle keep-alive
// connections nor slow clients ever hold a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.h"
#include "server/http_message.h"
#include "server/static_responses.h"

namespace vorda {

struct HttpLimits {
  std::size_t max_header_bytes = 8 * 1024;
  // An 8 MiB image as base64 inside a JSON body, with room to spare.
  std::uint64_t max_body_bytes = 12 * 1024 * 1024;
  std::size_t max_connections = 512;
  // Connections from one non-loopback address, and from all of them
  // together: other machines (with --lan) never take the room the local
  // user needs. Loopback clients share what is left.
  std::size_t max_connections_per_remote_peer = 16;
  std::size_t max_remote_connections = 64;
  // How long a kept-alive connection may wait for its next request.
  std::chrono::seconds idle_timeout{30};
  // How long a started request may take to arrive whole.
  std::chrono::seconds header_timeout{15};
  std::chrono::seconds body_timeout{60};
  // How long an answered connection may take to read its response.
  std::chrono::seconds write_timeout{60};
};

// One request handed to the program. It is answered exactly once: by
// respond(), or, when dropped unanswered, with an empty status 500.
class PendingRequest {
 public:
  using Reply = std::function<void(HttpResponse&&)>;

  PendingRequest(HttpRequest request, Reply reply);
  PendingRequest(PendingRequest&& other) noexcept;
  PendingRequest& operator=(PendingRequest&&) noexcept;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest();

  const HttpRequest& request() const { return request_; }
  // Sends the response; a client that has gone away is ignored.
  void respond(HttpResponse response);

 private:
  void drop();

  HttpRequest request_;
  Reply reply_;
};

class HttpServer {
 public:
  // Binds and listens (with address reuse). The error names the bind step,
  // the address and the system's reason.
  static Result<std::unique_ptr<HttpServer>> bind(const std::string& host,
                                                  std::uint16_t port,
                                                  HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the listener is bound to (the system's pick for port 0).
  std::uint16_t port() const;
  // Starts accepting on `io_threads` threads of the server's own.
  Status start(int io_threads);

  // Receives every complete request that is not a static answer, on an I/O
  // thread: it must not block. A request it drops unanswered gets an empty
  // 500. Set before start().
  using Dispatch = std::function<void(PendingRequest)>;
  void set_dispatch(Dispatch dispatch);
  // The prepared pages and assets to answer inline. Set before start().
  void set_static_answers(std::shared_ptr<const StaticResponses> answers);

  // Stopping, step one: the listener closes, idle connections close, and a
  // connection whose answer is still coming closes once it is written.
  void stop_accepting();
  // Waits until every request handed out or being answered has been
  // written (or its client is gone); false when the deadline came first.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  // Closes the listener and every connection and joins the I/O threads.
  void shutdown();

  // One-line diagnostics: requests refused at the protocol level (too
  // large, malformed) or by the head check, which the server answers
  // itself, and the request line of what it answers inline but would be
  // logged by the router (HEAD).
  void set_log(std::function<void(const std::string&)> log);

  // Decides from a request's head alone (method, target, headers, peer; no
  // body) whether to refuse it. Called on the I/O thread as soon as a
  // header is read, before any body byte is read and before "100
  // Continue"; a refusal is answered with its JSON error and the
  // connection is closed. Set before start().
  using HeadCheck = std::function<std::optional<Refusal>(const HttpRequest&)>;
  void set_head_check(HeadCheck check);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorda
