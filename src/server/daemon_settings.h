#pragma once

#include <cstdint>

#include "server/frame_policy.h"
#include "sessions/defaults.h"

namespace vorda {

// Read-only settings every worker receives.
struct DaemonSettings {
  std::uint16_t port = kDefaultPort;
  bool lan = false;
  // Who may frame the pages; by default our own origin only.
  FramePolicy frames;
};

}  // namespace vorda
