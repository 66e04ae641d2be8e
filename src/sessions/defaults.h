// The defaults every way of making or reaching a session shares: the command
// line, the API and the watchdog read them from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vorda {

// Where a session starts when no working directory is given.
inline constexpr std::string_view kDefaultCwd = "/home/vorda/project";
// The daemon's port.
inline constexpr std::uint16_t kDefaultPort = 8773;

// How long a new remote-control session is given to print its URL before
// the pane is read (the command line's --wait-secs overrides it).
inline constexpr std::chrono::seconds kRcUrlWait{5};
// Scroll-back read for the URL right after start, and when it is looked for
// again later (attach, refresh).
inline constexpr std::uint64_t kNewSessionCaptureLines = 200;
inline constexpr std::uint64_t kAttachCaptureLines = 400;

// A new chat thread: the assistant's start-up screen swallows keys typed
// before it is gone, and a second Enter submits a seed the first one left.
inline constexpr std::chrono::seconds kChatStartupWait{9};
inline constexpr std::chrono::milliseconds kSecondEnterDelay{700};

// A handoff: the assistant takes input this long after start, and its URL
// line needs a moment to appear after the primer; the pane is then read
// with this much scroll-back.
inline constexpr std::chrono::seconds kHandoffReadyWait{5};
inline constexpr std::chrono::seconds kHandoffUrlWait{2};
inline constexpr std::uint64_t kHandoffCaptureLines = 400;

}  // namespace vorda
