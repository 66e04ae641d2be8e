#include "error.h"

#include <cstring>

#include <fmt/format.h>

namespace vorda {

Error os_error(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(fmt::format("{} (os error {})", text, errnum));
}

Error os_error(std::string context, int errnum) {
  return Error::wrap(std::move(context), os_error(errnum));
}

}  // namespace vorda
