/*
 * Reads request fields: a case-insensitive header lookup that returns the first match, and the
 * target's path without its query.
 */
#include "server/http_message.h"

#include <strings.h>

namespace vorda {

std::optional<std::string_view> HttpRequest::header(
    std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first, so strncasecmp compares whole names.
    if (key.size() == name.size() &&
        ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

}  // namespace vorda
