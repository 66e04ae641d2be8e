// Comparing a JSON key with a literal on the per-field hot path of the
// transcript readers: a fixed-size memcmp, which the compiler turns into a
// few loads and compares, where std::string_view's operator== may stay a
// call into the library.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vorda {

template <std::size_t N>
inline bool key_is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

}  // namespace vorda
