// Registering and unregistering the hook command in the assistant's user
// settings, $HOME/.claude/settings.json. The file holds the user's other
// settings too: it is merged into, never replaced, and a file that cannot
// be read as a JSON object is left exactly as it is.
#pragma once

#include <string>

#include "activity/hook_settings.h"
#include "error.h"

namespace vorda {

// $HOME/.claude/settings.json.
std::string claude_settings_path(const std::string& home);

struct HookInstallReport {
  std::string path;  // the file changed (a symlink's target)
  HookChange change;
};

// add_vorda_hooks / remove_vorda_hooks on the file at `settings_path`, under
// `lock_path` (the writers' lock), rewritten through a temporary file and a
// rename with the file's permission bits kept. A missing file counts as an
// empty object and is created only when something is added; an unchanged
// document is not written. Errors: "{path} is not valid JSON" (the parser's
// message as cause), "{path} holds a JSON {type}, not an object", the
// shape errors of hook_settings with the path as context, and the system's
// errors for reading and writing.
Result<HookInstallReport> install_hooks(const std::string& settings_path,
                                        const std::string& lock_path,
                                        const std::string& command);
Result<HookInstallReport> remove_hooks(const std::string& settings_path,
                                       const std::string& lock_path);

}  // namespace vorda
