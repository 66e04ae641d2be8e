// SHA-256 of a text, for values that stand for content without holding it
// (entity tags).
#pragma once

#include <string>
#include <string_view>

namespace vorda {

// The digest in 64 lower-case hex digits; empty only when OpenSSL itself
// fails.
std::string sha256_hex(std::string_view text);

}  // namespace vorda
