// The entries this program keeps in the assistant's settings so that its
// hook events reach `vorda-rc hook`, added to and removed from the
// settings document without touching anything else in it. Pure: the
// document is read and written by hook_install.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error.h"

namespace vorda {

// The events registered, in the order they are added.
inline constexpr std::array<std::string_view, 10> kHookEvents = {
    "SessionStart", "UserPromptSubmit",  "PreToolUse", "PostToolUse",
    "Notification", "PermissionRequest", "Stop",       "SubagentStop",
    "PreCompact",   "SessionEnd"};
// Seconds the assistant gives the hook before it stops waiting.
inline constexpr int kHookTimeoutSeconds = 5;

// "{executable} hook", the path shell-quoted when it holds anything but
// letters, digits and "/._+-" (the assistant runs the line with a shell).
std::string hook_command_line(const std::string& executable);

// Whether `command` is a hook line this program writes: an executable
// named vorda-rc, under any directory, quoted or not, then " hook".
bool is_vorda_hook_command(std::string_view command);

struct HookChange {
  int added = 0;    // events that got the hook
  int updated = 0;  // events whose hook ran another vorda-rc and now this one
  int removed = 0;  // hook entries taken out
};

// Gives every event in kHookEvents one hook entry running `command`, in a
// group of its own without a matcher (all tools, all notifications). An
// event that already runs a vorda-rc hook keeps it, pointed at `command`.
// Fails, changing nothing, when "hooks" or an event's value has a shape
// the assistant would not accept either.
Result<HookChange> add_vorda_hooks(nlohmann::ordered_json& settings,
                                   const std::string& command);

// Takes out every vorda-rc hook entry, then the groups, events and the
// "hooks" object that this left empty. Fails, changing nothing, like
// add_vorda_hooks.
Result<HookChange> remove_vorda_hooks(nlohmann::ordered_json& settings);

}  // namespace vorda
