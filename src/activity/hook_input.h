// Reading a hook's event from standard input without letting a stuck or
// flooding writer hold the assistant up: a byte limit and a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "error.h"

namespace vorda {

inline constexpr std::size_t kHookInputMaxBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kHookInputTimeout{2000};

// Everything `fd` holds up to end of input. Fails with "input larger than
// {max_bytes} bytes" as soon as more arrives, "no end of input within {}
// ms" when the writer neither finishes nor closes in time, or the read's
// system error.
Result<std::string> read_bounded_input(int fd, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout);

}  // namespace vorda
