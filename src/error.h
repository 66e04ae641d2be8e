// Errors as values: a kind, a message and a chain of causes, outermost
// first. Callers branch on the kind, never on the wording.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorda {

// What went wrong, as far as a caller can act on it. An HTTP answer takes
// its status from it (http_status_of) and the command line its exit status
// (exit_status_of); an error nobody classified is `internal`.
enum class ErrorKind {
  not_found,  // the thing asked for does not exist
  bad_input,  // the request itself is wrong
  conflict,   // the thing exists but is not in a state to do this
  busy,       // try again later: a resource is taken
  timed_out,  // something did not answer in time
  refused,    // permission denied
  too_large,  // over a size limit this program sets
  internal,   // anything else
};

// The kind's name in lower case with spaces ("not found"), for logs.
const char* error_kind_name(ErrorKind kind);

struct Error {
  std::string message;
  // Causes from the outermost to the innermost; each is a plain message.
  std::vector<std::string> causes;
  ErrorKind kind = ErrorKind::internal;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> chain)
      : message(std::move(msg)), causes(std::move(chain)) {}
  Error(ErrorKind k, std::string msg) : message(std::move(msg)), kind(k) {}

  // Wraps `inner` so that it becomes the first cause of a new error; the
  // new error keeps the inner one's kind: "read state file" failing because
  // of EACCES is still a refusal.
  static Error wrap(std::string msg, const Error& inner) {
    return wrap(inner.kind, std::move(msg), inner);
  }
  // The same with a kind of the caller's choosing, for a caller that knows
  // better what the failure means at its level.
  static Error wrap(ErrorKind k, std::string msg, const Error& inner) {
    Error e(k, std::move(msg));
    e.causes.reserve(inner.causes.size() + 1);
    e.causes.push_back(inner.message);
    e.causes.insert(e.causes.end(), inner.causes.begin(), inner.causes.end());
    return e;
  }
};

// The kind an errno value stands for: ENOENT is not_found, EACCES and EPERM
// are refused, and so on; unknown numbers are internal.
ErrorKind error_kind_of_errno(int errnum);

// An error built from an errno value, worded as "{strerror} (os error {n})",
// of the kind error_kind_of_errno gives.
Error os_error(int errnum);
// Same, with `context` as the message and the OS error as its cause.
Error os_error(std::string context, int errnum);

// The HTTP status an endpoint answers an error of this kind with, where the
// endpoint names no status of its own: 404, 400, 409, 503, 504, 403, 413
// and 500.
int http_status_of(ErrorKind kind);
// The process exit status of a command that failed with this kind. Scripts
// rely on 1 for every failure (2 is the parser's, for usage errors), so
// every kind is 1; the mapping still lives here, in one place.
int exit_status_of(ErrorKind kind);

// Holds either a value or an Error. Deliberately small: ok(), value(),
// error(), and pointer-like access.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vorda
