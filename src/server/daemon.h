// The daemon's lifecycle: listener, worker pool, accept loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

namespace vorda {

// Returns only when the daemon stops.
Status start_daemon(std::uint16_t port, bool lan);

}  // namespace vorda
