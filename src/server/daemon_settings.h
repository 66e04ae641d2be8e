#pragma once

#include <cstdint>

namespace vorda {

// Read-only settings every worker receives.
struct DaemonSettings {
  std::uint16_t port = 8773;
  bool lan = false;
};

}  // namespace vorda
