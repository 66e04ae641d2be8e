#pragma once

#include <cstdint>

#include "server/frame_policy.h"

namespace vorda {

// Read-only settings every worker receives.
struct DaemonSettings {
  std::uint16_t port = 8773;
  bool lan = false;
  // Who may frame the pages; by default our own origin only.
  FramePolicy frames;
};

}  // namespace vorda
