#include "server/http_server.h"

#include <pthread.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <array>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "server/json_body.h"
#include "server/response_head.h"

namespace vorda {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// ---------------------------------------------------------------- requests

PendingRequest::PendingRequest(HttpRequest request, Reply reply)
    : request_(std::move(request)), reply_(std::move(reply)) {}

PendingRequest::PendingRequest(PendingRequest&& other) noexcept
    : request_(std::move(other.request_)),
      reply_(std::exchange(other.reply_, nullptr)) {}

PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept {
  if (this != &other) {
    drop();
    request_ = std::move(other.request_);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

PendingRequest::~PendingRequest() { drop(); }

void PendingRequest::respond(HttpResponse response) {
  if (!reply_) return;
  Reply reply = std::exchange(reply_, nullptr);
  reply(std::move(response));
}

void PendingRequest::drop() {
  if (!reply_) return;
  HttpResponse empty;
  empty.status = 500;
  respond(std::move(empty));
}

// ------------------------------------------------------------------ server

namespace {

class Connection;

}  // namespace

struct HttpServer::Impl {
  explicit Impl(HttpLimits l)
      : limits(l), accept_strand(net::make_strand(ioc)),
        acceptor(accept_strand), retry_timer(accept_strand) {}

  void do_accept();
  void connection_closed();
  void log_refusal(const std::string& line);

  // Requests handed to the program or being answered, for a stop that
  // lets them finish.
  void request_started() { in_flight.fetch_add(1); }
  void request_finished() {
    if (in_flight.fetch_sub(1) == 1 && draining.load()) {
      { std::lock_guard lock(idle_mutex); }
      idle_cv.notify_all();
    }
  }

  // The table of open connections, kept for the limits per peer and for
  // closing idle connections first when the server is full. Touched when a
  // connection opens or closes and when one is evicted, never per request.
  bool admit(Connection& connection);
  void forget(Connection& connection);
  // Closes the connection that has been idle longest among those from
  // `peer` (any peer when empty; `remote_only` skips loopback ones).
  // Called with table_mutex held; false when none is idle.
  bool evict_idle(std::string_view peer, bool remote_only);
  void uncount(Connection& connection);

  const HttpLimits limits;
  std::mutex log_mutex;
  std::function<void(const std::string&)> refusal_log;
  // Set before start(), read-only after.
  HttpServer::HeadCheck head_check;
  HttpServer::Dispatch dispatch;
  std::shared_ptr<const StaticResponses> statics;
  std::atomic<std::size_t> in_flight{0};
  std::atomic<bool> draining{false};
  std::mutex idle_mutex;
  std::condition_variable idle_cv;
  std::atomic<std::size_t> open_connections{0};
  std::atomic<bool> accept_paused{false};
  std::atomic<bool> stopping{false};
  bool single_io_thread = false;  // set by start() before the first accept

  std::mutex table_mutex;
  std::vector<Connection*> table;
  std::unordered_map<std::string, std::size_t> remote_peers;
  std::size_t remote_connections = 0;

  // Destroyed after everything declared below it: its remaining handlers
  // own sessions, whose destructors only touch the members above.
  net::io_context ioc;
  net::strand<net::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;
  net::steady_timer retry_timer;
  std::optional<net::executor_work_guard<net::io_context::executor_type>>
      work;

  std::vector<std::thread> threads;
};

namespace {

bool is_http_error(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::end_of_stream)
                                .category();
}

// Idle-since marks: a connection waiting for its next request holds the
// steady-clock time it began to wait; one in a request holds kBusy; one
// chosen for eviction holds kEvicted and closes.
constexpr std::int64_t kBusy = 0;
constexpr std::int64_t kEvicted = -1;

// Holds one request as in flight from the moment it is complete until its
// answer is written or abandoned.
class InFlight {
 public:
  explicit InFlight(HttpServer::Impl* server) : server_(server) {
    server_->request_started();
  }
  InFlight(InFlight&& other) noexcept
      : server_(std::exchange(other.server_, nullptr)) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  InFlight& operator=(InFlight&&) = delete;
  ~InFlight() {
    if (server_ != nullptr) server_->request_finished();
  }

 private:
  HttpServer::Impl* server_;
};

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && beast::iequals(a, b);
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::int64_t idle_mark_now() {
  return std::chrono::steady_clock::now().time_since_epoch().count() + 1;
}

// One TCP connection. It holds no thread: between its asynchronous steps it
// is owned either by a pending I/O operation or by the PendingRequest the
// program holds.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, HttpServer::Impl* server)
      : stream_(std::move(socket)), server_(server) {
    beast::error_code ec;
    tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      net::ip::address address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped,
                                           address.to_v6());
      }
      peer_address_ = address.to_string();
      peer_is_loopback_ = address.is_loopback();
    } else {
      peer_is_loopback_ = false;
    }
  }

  ~Connection() {
    server_->forget(*this);
    server_->connection_closed();
  }

  void start() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Connection::wait_for_request,
                                            shared_from_this()));
  }

  // Marks the connection, from any thread, as closing because it was idle
  // when the server needed room. False when it has just become busy.
  bool mark_evicted(std::int64_t seen_idle_since) {
    return idle_since_.compare_exchange_strong(seen_idle_since, kEvicted);
  }
  // Closes it on its own executor. `self` goes into the handler, so the
  // caller (holding the table's lock) never drops the last reference.
  static void close_from_elsewhere(std::shared_ptr<Connection> self) {
    auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self)] { self->close(); });
  }

  const std::string& peer_address() const { return peer_address_; }
  bool peer_is_loopback() const { return peer_is_loopback_; }
  std::int64_t idle_since() const { return idle_since_.load(); }

  // Bookkeeping of the connection table, guarded by its mutex.
  std::size_t slot = 0;
  bool in_table = false;
  bool counted_remote = false;

 private:
  const HttpLimits& limits() const { return server_->limits; }

  void wait_for_request() {
    parser_.emplace();
    // Beast applies its header limit to each read separately; the total is
    // counted in header_bytes_.
    parser_->header_limit(
        static_cast<std::uint32_t>(limits().max_header_bytes));
    parser_->body_limit(limits().max_body_bytes);
    header_bytes_ = 0;
    if (buffer_.size() > 0) {
      read_header();
      return;
    }
    // A full or stopping server keeps no connection waiting for a next
    // request.
    if (server_->accept_paused.load() || server_->draining.load()) {
      return graceful_close();
    }
    // An idle kept-alive connection waits here, bounded by its own timer,
    // unless it was chosen for eviction before it ever started.
    std::int64_t seen = idle_since_.load();
    do {
      if (seen == kEvicted) return close();
    } while (!idle_since_.compare_exchange_weak(seen, idle_mark_now()));
    stream_.expires_after(limits().idle_timeout);
    stream_.async_read_some(
        buffer_.prepare(4096),
        beast::bind_front_handler(&Connection::on_first_bytes,
                                  shared_from_this()));
  }

  void on_first_bytes(beast::error_code ec, std::size_t n) {
    if (idle_since_.exchange(kBusy) == kEvicted || ec) return close();
    buffer_.commit(n);
    read_header();
  }

  void read_header() {
    stream_.expires_after(limits().header_timeout);
    parse_header();
  }

  // Feeds what is buffered to the parser and reads more until the header
  // is whole. The size limit holds for all the header's bytes together,
  // however they were split across reads.
  void parse_header() {
    beast::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    header_bytes_ += used;
    if (ec && ec != http::error::need_more) return on_read_error(ec);
    if (parser_->is_header_done()) {
      if (header_bytes_ > limits().max_header_bytes) {
        return refuse(431, "request headers too large");
      }
      return on_header();
    }
    if (header_bytes_ + buffer_.size() >= limits().max_header_bytes) {
      return refuse(431, "request headers too large");
    }
    stream_.async_read_some(
        buffer_.prepare(4096),
        [self = shared_from_this()](beast::error_code rec, std::size_t n) {
          if (rec) return self->close();
          self->buffer_.commit(n);
          self->parse_header();
        });
  }

  void on_header() {
    const auto& message = parser_->get();
    // Plain "chunked" is the only transfer coding we decode; anything
    // layered on it (gzip, compress, a repeated chunked) would be taken as
    // if it were not there.
    std::size_t codings = 0;
    std::string_view coding;
    for (const auto& field : message) {
      if (field.name() == http::field::transfer_encoding) {
        ++codings;
        coding = trim_ows(field.value());
      }
    }
    if (codings > 0) {
      if (message.count(http::field::content_length) > 0) {
        return refuse(400,
                      "Transfer-Encoding is never accepted together with "
                      "Content-Length");
      }
      if (codings > 1 || !iequals_ascii(coding, "chunked")) {
        return refuse(501, "only the chunked transfer coding is supported");
      }
    }
    request_.method = std::string(message.method_string());
    request_.target = std::string(message.target());
    request_.headers.clear();
    request_.headers.reserve(8);
    for (const auto& field : message) {
      request_.headers.emplace_back(std::string(field.name_string()),
                                    std::string(field.value()));
    }
    header_fields_ = request_.headers.size();
    request_.peer_address = peer_address_;
    request_.peer_is_loopback = peer_is_loopback_;
    if (server_->head_check) {
      if (auto refusal = server_->head_check(request_)) {
        return refuse(refusal->status, refusal->message, "[req]");
      }
    }
    // A page or asset is answered here and now, from prepared bytes.
    if (server_->statics && parser_->is_done()) {
      if (const PreparedAnswer* answer = server_->statics->find(request_)) {
        keep_alive_ = message.keep_alive();
        version_ = message.version();
        head_ = message.method() == http::verb::head;
        if (head_) {
          server_->log_refusal(fmt::format("[req] HEAD {}", request_.path()));
        }
        parser_.reset();
        return write_prepared(*answer);
      }
    }

    if (parser_->is_done()) return on_request();
    auto expect = message.find(http::field::expect);
    if (expect != message.end() &&
        beast::iequals(expect->value(), "100-continue")) {
      auto interim = std::make_shared<http::response<http::empty_body>>(
          http::status::continue_, message.version());
      stream_.expires_after(limits().write_timeout);
      http::async_write(
          stream_, *interim,
          [self = shared_from_this(), interim](beast::error_code wec,
                                               std::size_t) {
            if (wec) return self->close();
            self->read_body();
          });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(limits().body_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        beast::bind_front_handler(&Connection::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec) return on_read_error(ec);
    // The parser adds a chunked body's trailer fields to the header. The
    // head check has already passed on the header alone, so a trailer could
    // only be a field slipped past it; nothing here reads trailers.
    if (parser_->chunked()) {
      const auto& message = parser_->get();
      if (static_cast<std::size_t>(std::distance(message.begin(),
                                                 message.end())) !=
          header_fields_) {
        return refuse(400, "trailer fields are not accepted");
      }
    }
    on_request();
  }

  void on_read_error(const beast::error_code& ec) {
    if (ec == http::error::header_limit) {
      return refuse(431, "request headers too large");
    }
    if (ec == http::error::body_limit) {
      return refuse(413, "request body too large");
    }
    if (ec == http::error::bad_transfer_encoding) {
      // The parser's word for both a coding list it will not take and a
      // Transfer-Encoding beside a Content-Length; only the first is ours
      // to call unsupported.
      if (parser_->get().count(http::field::content_length) > 0) {
        return refuse(400,
                      "Transfer-Encoding is never accepted together with "
                      "Content-Length");
      }
      return refuse(501, "only the chunked transfer coding is supported");
    }
    // End of stream, time-out, reset: the client went away or stalled.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        !is_http_error(ec)) {
      return close();
    }
    refuse(400, "malformed request");
  }

  void on_request() {
    // The program has the request now; the connection waits without a
    // timer until the answer comes back.
    stream_.expires_never();
    auto& message = parser_->get();
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_ = message.method() == http::verb::head;
    request_.body = std::move(message.body());
    parser_.reset();

    auto self = shared_from_this();
    auto token = std::make_shared<InFlight>(server_);
    PendingRequest pending(
        std::move(request_), [self, token](HttpResponse&& response) {
          net::post(self->stream_.get_executor(),
                    [self, token, r = std::move(response)]() mutable {
                      self->write(std::move(r), /*then_close=*/false,
                                  std::move(token));
                    });
        });
    token.reset();
    if (server_->dispatch) server_->dispatch(std::move(pending));
  }

  // Sends a prepared answer: one buffer when the connection stays open
  // over HTTP/1.1, else its lines, a Connection line and the body.
  void write_prepared(const PreparedAnswer& answer) {
    if (server_->stopping.load()) return close();
    InFlight token(server_);
    const bool keep_alive = keep_alive_ && !server_->draining.load();
    std::array<net::const_buffer, 3> buffers;
    if (keep_alive && version_ == 11) {
      buffers[0] = net::buffer(head_ ? answer.head() : std::string_view(answer.bytes));
    } else {
      std::string_view end = "\r\n";
      if (version_ == 10 && keep_alive) end = "Connection: keep-alive\r\n\r\n";
      if (version_ != 10 && !keep_alive) end = "Connection: close\r\n\r\n";
      buffers[0] = net::buffer(answer.lines());
      buffers[1] = net::buffer(end);
      if (!head_) buffers[2] = net::buffer(answer.body());
    }
    stream_.expires_after(limits().write_timeout);
    net::async_write(
        stream_, buffers,
        [self = shared_from_this(), token = std::move(token), keep_alive](
            beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          if (!keep_alive) return self->graceful_close();
          self->wait_for_request();
        });
  }

  // Answers a request that never reaches the program, then closes.
  void refuse(int status, const std::string& reason,
              std::string_view tag = "[http]") {
    std::string line = fmt::format("{} {} refused: {}", tag, status, reason);
    if (parser_ && parser_->is_header_done()) {
      const auto& message = parser_->get();
      line = fmt::format("{} {} {} refused ({}): {}", tag,
                         message.method_string(), message.target(), status,
                         reason);
      version_ = message.version();
    }
    server_->log_refusal(line);
    parser_.reset();
    keep_alive_ = false;
    head_ = false;
    write(json_error(status, reason), /*then_close=*/true);
  }

  // The response and its head travel together until the write completes:
  // the buffers point into both (and into what the response borrows).
  struct Outgoing {
    HttpResponse response;
    ResponseHead head;
    std::shared_ptr<InFlight> token;  // released when the write is done
  };

  void write(HttpResponse&& response, bool then_close,
             std::shared_ptr<InFlight> token = {}) {
    if (server_->stopping.load()) return close();
    auto out = std::make_shared<Outgoing>();
    out->response = std::move(response);
    out->token = std::move(token);
    const bool keep_alive =
        keep_alive_ && !then_close && !server_->draining.load();
    out->head = format_response_head(out->response, version_ == 10 ? 10 : 11,
                                     keep_alive);
    // HEAD answers carry the length of the body they do not send.
    std::vector<net::const_buffer> buffers;
    buffers.reserve(out->response.borrowed.size() + 2);
    buffers.push_back(net::buffer(out->head.text));
    if (!head_ && out->head.has_body) {
      for (std::string_view piece : out->response.borrowed) {
        if (!piece.empty()) buffers.push_back(net::buffer(piece));
      }
      if (!out->response.body.empty()) {
        buffers.push_back(net::buffer(out->response.body));
      }
    }

    stream_.expires_after(limits().write_timeout);
    net::async_write(
        stream_, std::move(buffers),
        [self = shared_from_this(), out = std::move(out), then_close,
         keep_alive](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          if (then_close) return self->linger_close();
          if (!keep_alive) return self->graceful_close();
          self->wait_for_request();
        });
  }

  void graceful_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  // After refusing a request whose body we did not read, keep reading (and
  // discarding) for a moment: closing with unread data would reset the
  // connection and the client could lose the answer.
  void linger_close() {
    graceful_close();
    buffer_.consume(buffer_.size());
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    stream_.async_read_some(
        buffer_.prepare(64 * 1024),
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->drain();
        });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  HttpServer::Impl* server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;  // the head from on_header on, the body at the end
  std::size_t header_bytes_ = 0;
  std::size_t header_fields_ = 0;
  std::atomic<std::int64_t> idle_since_{idle_mark_now()};
  std::string peer_address_;
  bool peer_is_loopback_ = false;
  bool keep_alive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
};

}  // namespace

void HttpServer::Impl::do_accept() {
  if (stopping.load() || draining.load()) return;
  // accept4 with SOCK_CLOEXEC: a connection must never leak into a child
  // process (tmux daemonises and would hold it, and the port, for ever).
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (stopping.load() || draining.load() ||
        ec == net::error::operation_aborted) {
      return;
    }
    if (!ec && open_connections.load() >= limits.max_connections) {
      // A client waits in the listen backlog and the server is full. Idle
      // connections make room first: the one idle longest is closed, and
      // accepting resumes when a connection has closed. Until then no
      // connection stays open idle after its answer.
      accept_paused.store(true);
      if (open_connections.load() < limits.max_connections &&
          accept_paused.exchange(false)) {
        return do_accept();  // one closed meanwhile
      }
      std::lock_guard lock(table_mutex);
      evict_idle({}, /*remote_only=*/false);
      return;
    }
    int fd = ec ? -1
                : ::accept4(acceptor.native_handle(), nullptr, nullptr,
                            SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (!ec && (errno == EAGAIN || errno == EWOULDBLOCK ||
                  errno == ECONNABORTED || errno == EINTR)) {
        return do_accept();
      }
      // Out of descriptors and the like: back off instead of spinning.
      retry_timer.expires_after(std::chrono::milliseconds(100));
      retry_timer.async_wait([this](beast::error_code wec) {
        if (!wec) do_accept();
      });
      return;
    }
    // With one I/O thread every handler already runs in order on it; a
    // strand per connection would only add locking to each step.
    tcp::socket socket = single_io_thread
                             ? tcp::socket(ioc.get_executor())
                             : tcp::socket(net::make_strand(ioc));
    beast::error_code assign_error;
    socket.assign(acceptor.local_endpoint(assign_error).protocol(), fd,
                  assign_error);
    if (assign_error) {
      ::close(fd);
      return do_accept();
    }
    open_connections.fetch_add(1);
    auto connection = std::make_shared<Connection>(std::move(socket), this);
    // A connection over its peer's share is closed unanswered.
    if (admit(*connection)) connection->start();
    do_accept();
  });
}

bool HttpServer::Impl::admit(Connection& connection) {
  std::lock_guard lock(table_mutex);
  if (!connection.peer_is_loopback()) {
    const std::string& peer = connection.peer_address();
    auto known = remote_peers.find(peer);
    const std::size_t from_peer = known == remote_peers.end() ? 0
                                                              : known->second;
    if (from_peer >= limits.max_connections_per_remote_peer &&
        !evict_idle(peer, /*remote_only=*/true)) {
      return false;
    }
    if (remote_connections >= limits.max_remote_connections &&
        !evict_idle({}, /*remote_only=*/true)) {
      return false;
    }
    ++remote_peers[peer];
    ++remote_connections;
    connection.counted_remote = true;
  }
  connection.slot = table.size();
  connection.in_table = true;
  table.push_back(&connection);
  return true;
}

void HttpServer::Impl::uncount(Connection& connection) {
  if (!connection.counted_remote) return;
  connection.counted_remote = false;
  --remote_connections;
  auto known = remote_peers.find(connection.peer_address());
  if (known != remote_peers.end() && --known->second == 0) {
    remote_peers.erase(known);
  }
}

void HttpServer::Impl::forget(Connection& connection) {
  std::lock_guard lock(table_mutex);
  uncount(connection);
  if (!connection.in_table) return;
  Connection* last = table.back();
  table[connection.slot] = last;
  last->slot = connection.slot;
  table.pop_back();
  connection.in_table = false;
}

bool HttpServer::Impl::evict_idle(std::string_view peer, bool remote_only) {
  for (;;) {
    Connection* oldest = nullptr;
    std::int64_t oldest_since = 0;
    for (Connection* candidate : table) {
      const std::int64_t since = candidate->idle_since();
      if (since <= 0) continue;
      if (remote_only && candidate->peer_is_loopback()) continue;
      if (!peer.empty() && candidate->peer_address() != peer) continue;
      if (oldest == nullptr || since < oldest_since) {
        oldest = candidate;
        oldest_since = since;
      }
    }
    if (oldest == nullptr) return false;
    // It may have just received a request; then look again.
    if (!oldest->mark_evicted(oldest_since)) continue;
    // Its share is free at once; the socket closes on its own executor
    // (unless it is being destroyed already, waiting for this lock).
    uncount(*oldest);
    if (auto alive = oldest->weak_from_this().lock()) {
      Connection::close_from_elsewhere(std::move(alive));
    }
    return true;
  }
}

void HttpServer::Impl::connection_closed() {
  open_connections.fetch_sub(1);
  if (!stopping.load() && !draining.load() && accept_paused.exchange(false)) {
    net::post(accept_strand, [this] { do_accept(); });
  }
}

void HttpServer::Impl::log_refusal(const std::string& line) {
  std::lock_guard lock(log_mutex);
  if (refusal_log) refusal_log(line);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { shutdown(); }

Result<std::unique_ptr<HttpServer>> HttpServer::bind(const std::string& host,
                                                     std::uint16_t port,
                                                     HttpLimits limits) {
  const std::string address = fmt::format("{}:{}", host, port);
  auto fail = [&](const beast::error_code& ec) -> Error {
    std::string reason = ec.category() == boost::system::system_category()
                             ? os_error(ec.value()).message
                             : ec.message();
    return Error(fmt::format("bind HTTP server on {}: {}", address, reason));
  };
  try {
    auto impl = std::make_unique<Impl>(limits);
    beast::error_code ec;
    net::ip::address ip = net::ip::make_address(host, ec);
    if (ec) return fail(ec);
    tcp::endpoint endpoint(ip, port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail(ec);
    ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    impl->acceptor.non_blocking(true, ec);
    if (ec) return fail(ec);
    impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (ec) return fail(ec);
    impl->acceptor.bind(endpoint, ec);
    if (ec) return fail(ec);
    impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec);
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
  } catch (const std::exception& e) {
    return Error(fmt::format("bind HTTP server on {}: {}", address, e.what()));
  }
}

std::uint16_t HttpServer::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

Status HttpServer::start(int io_threads) {
  Impl& s = *impl_;
  s.work.emplace(s.ioc.get_executor());
  s.single_io_thread = io_threads == 1;
  net::post(s.accept_strand, [&s] { s.do_accept(); });
  for (int n = 0; n < io_threads; ++n) {
    try {
      s.threads.emplace_back([&s, n] {
        std::string name = fmt::format("vorda-rc-http-{}", n);
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
          try {
            s.ioc.run();
            return;
          } catch (const std::exception&) {
            // A handler failed (out of memory); keep serving the others.
          }
        }
      });
    } catch (const std::system_error& e) {
      if (s.threads.empty()) {
        return Error(fmt::format("start HTTP server thread: {}", e.what()));
      }
    }
  }
  return Status();
}

void HttpServer::set_dispatch(Dispatch dispatch) {
  impl_->dispatch = std::move(dispatch);
}

void HttpServer::set_static_answers(
    std::shared_ptr<const StaticResponses> answers) {
  impl_->statics = std::move(answers);
}

void HttpServer::stop_accepting() {
  Impl& s = *impl_;
  if (s.draining.exchange(true)) return;
  net::post(s.accept_strand, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
    s.retry_timer.cancel();
  });
  // Idle connections close now; one that turns idle later sees the flag.
  std::lock_guard lock(s.table_mutex);
  while (s.evict_idle({}, /*remote_only=*/false)) {
  }
}

bool HttpServer::wait_idle(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  s.draining.store(true);
  std::unique_lock lock(s.idle_mutex);
  return s.idle_cv.wait_until(lock, deadline,
                              [&] { return s.in_flight.load() == 0; });
}

void HttpServer::shutdown() {
  if (!impl_) return;
  Impl& s = *impl_;
  s.stopping.store(true);
  s.work.reset();
  s.ioc.stop();
  for (auto& t : s.threads) {
    if (t.joinable()) t.join();
  }
  s.threads.clear();
}

void HttpServer::set_log(std::function<void(const std::string&)> log) {
  std::lock_guard lock(impl_->log_mutex);
  impl_->refusal_log = std::move(log);
}

void HttpServer::set_head_check(HeadCheck check) {
  impl_->head_check = std::move(check);
}

}  // namespace vorda
