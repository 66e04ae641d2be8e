// Errors as values: a message plus a chain of causes, outermost first.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorda {

struct Error {
  std::string message;
  // Causes from the outermost to the innermost; each is a plain message.
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> chain)
      : message(std::move(msg)), causes(std::move(chain)) {}

  // Wraps `inner` so that it becomes the first cause of a new error.
  static Error wrap(std::string msg, const Error& inner) {
    Error e(std::move(msg));
    e.causes.reserve(inner.causes.size() + 1);
    e.causes.push_back(inner.message);
    e.causes.insert(e.causes.end(), inner.causes.begin(), inner.causes.end());
    return e;
  }
};

// An error built from an errno value, worded as "{strerror} (os error {n})".
Error os_error(int errnum);
// Same, with `context` as the message and the OS error as its cause.
Error os_error(std::string context, int errnum);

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
