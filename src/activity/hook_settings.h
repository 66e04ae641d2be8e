// The entries this program keeps in the assistant's settings so that its
// hook events reach `vorda-rc hook`, added to and removed from the
// settings document without touching anything else in it. Pure: the
// document is read and written by hook_install.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "activity/cli_version.h"
#include "error.h"

namespace vorda {

// Every event this program registers, in the order they are added, with
// the assistant version that introduced it. Registering an event the
// installed assistant does not know is not harmless: before 2.1.101 such a
// name made it ignore the whole settings file, the user's own hooks and
// permissions included.
struct HookEventSince {
  std::string_view name;
  CliVersion since;
};
// Versions from the assistant's changelog; the others exist in every 2.x.
inline constexpr CliVersion kEveryTwoX{2, 0, 0};
inline constexpr std::array<HookEventSince, 11> kHookEventTable = {{
    {"SessionStart", kEveryTwoX},
    {"UserPromptSubmit", kEveryTwoX},
    {"PreToolUse", kEveryTwoX},
    {"PostToolUse", kEveryTwoX},
    {"Notification", kEveryTwoX},
    {"PermissionRequest", {2, 0, 45}},
    {"Stop", kEveryTwoX},
    {"StopFailure", {2, 1, 78}},
    {"SubagentStop", kEveryTwoX},
    {"PreCompact", kEveryTwoX},
    {"SessionEnd", kEveryTwoX},
}};

// The events of kHookEventTable that `version` knows, in table order. With
// no version (it could not be read), those every 2.x knows.
std::vector<std::string_view> hook_events_for(
    const std::optional<CliVersion>& version);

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

// How add_vorda_hooks treats this program's entries on events outside the
// list it is given.
enum class OtherEvents {
  kKeep,    // the list may be short of what the assistant knows
  kRemove,  // the list is exactly what the installed assistant knows
};

// Gives every event in `events` one hook entry running `command`, in a
// group of its own without a matcher (all tools, all notifications, every
// start source). Only an entry in a group without a matcher (or with ""
// or "*") counts as present; this program's entries under any other
// matcher would miss the other sources and are taken out. An event that
// already runs a vorda-rc hook keeps it, pointed at `command`. Other
// programs' entries are never touched. Fails, changing nothing, when
// "hooks" or an event's value has a shape the assistant would not accept
// either.
Result<HookChange> add_vorda_hooks(nlohmann::ordered_json& settings,
                                   const std::string& command,
                                   const std::vector<std::string_view>& events,
                                   OtherEvents others = OtherEvents::kKeep);

// Takes out every vorda-rc hook entry, then the groups, events and the
// "hooks" object that this left empty. Fails, changing nothing, like
// add_vorda_hooks.
Result<HookChange> remove_vorda_hooks(nlohmann::ordered_json& settings);

}  // namespace vorda
