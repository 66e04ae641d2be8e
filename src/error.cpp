/*
 * Holds the fixed translations around ErrorKind: kind to log name, errno to kind, and kind to HTTP
 * and exit status, plus errno-based error construction. Each switch over ErrorKind names every
 * enumerator with no default, and the return after it covers a value outside the enumeration.
 */
#include "error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vorda {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found: return "not found";
    case ErrorKind::bad_input: return "bad input";
    case ErrorKind::conflict: return "conflict";
    case ErrorKind::busy: return "busy";
    case ErrorKind::timed_out: return "timed out";
    case ErrorKind::refused: return "refused";
    case ErrorKind::too_large: return "too large";
    case ErrorKind::internal: return "internal";
  }
  return "internal";
}

// Unlisted values, including 0, fall to internal.
ErrorKind error_kind_of_errno(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
    case ENXIO:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::refused;
    case ETIMEDOUT:
      return ErrorKind::timed_out;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case ENOMEM:
      return ErrorKind::busy;
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
      return ErrorKind::conflict;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EILSEQ:
      return ErrorKind::bad_input;
    case EFBIG:
    case E2BIG:
      return ErrorKind::too_large;
    default:
      return ErrorKind::internal;
  }
}

// The 256-byte buffer is used only when strerror_r writes into it; the returned pointer is what
// goes into the message.
Error os_error(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // For ENOENT this gives "No such file or directory (os error 2)" of kind not_found.
  return Error(error_kind_of_errno(errnum),
               fmt::format("{} (os error {})", text, errnum));
}

Error os_error(std::string context, int errnum) {
  // Wrap keeps the inner kind, so the context error is still classified by its errno.
  return Error::wrap(std::move(context), os_error(errnum));
}

int http_status_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found: return 404;
    case ErrorKind::bad_input: return 400;
    case ErrorKind::conflict: return 409;
    case ErrorKind::busy: return 503;
    case ErrorKind::timed_out: return 504;
    case ErrorKind::refused: return 403;
    case ErrorKind::too_large: return 413;
    case ErrorKind::internal: return 500;
  }
  return 500;
}

int exit_status_of(ErrorKind kind) {
  // Spelled out so that a new kind has to be decided here.
  switch (kind) {
    case ErrorKind::not_found:
    case ErrorKind::bad_input:
    case ErrorKind::conflict:
    case ErrorKind::busy:
    case ErrorKind::timed_out:
    case ErrorKind::refused:
    case ErrorKind::too_large:
    case ErrorKind::internal:
      return 1;
  }
  return 1;
}

}  // namespace vorda
