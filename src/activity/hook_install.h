// Registering and unregistering the hook command in the assistant's user
// settings, $HOME/.claude/settings.json. The file holds the user's other
// settings too: it is merged into, never replaced, and a file that cannot
// be read as a JSON object is left exactly as it is.
//
// The file is changed the way the state file is: under the writers' lock,
// read, checked, and replaced by a rename only if nobody changed it since it
// was read. Another program (the assistant itself) may write it without
// that lock, and some writers truncate first and write after; a file that
// is empty now but was not a moment ago is therefore one being written, and
// is refused rather than taken for "no settings" (which would drop the
// user's permissions and environment).
//
// A symlinked settings file (kept in a dotfiles repository) is read and
// rewritten where it points, and stays a link. A link that points nowhere
// is refused: writing a new file in its place would replace the link, and
// creating the missing target would create files wherever the link says.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "activity/hook_settings.h"
#include "error.h"
#include "locked_file.h"

namespace vorda {

// $HOME/.claude/settings.json.
std::string claude_settings_path(const std::string& home);

struct HookInstallReport {
  std::string path;  // the file changed (a symlink's target)
  HookChange change;
  // The settings say "disableAllHooks": true, so the assistant runs no
  // hook at all, this program's included.
  bool all_hooks_disabled = false;
};

using SettingsChange = std::function<Result<HookChange>(nlohmann::ordered_json&)>;

// A change of the settings file worked out and checked, not yet written.
// It holds the writers' lock until it is committed or dropped, so that an
// install can check the settings before it writes anything else, and write
// them last.
class SettingsUpdate {
 public:
  SettingsUpdate(SettingsUpdate&&) noexcept;
  SettingsUpdate& operator=(SettingsUpdate&&) noexcept;
  ~SettingsUpdate();

  const HookInstallReport& report() const;
  // Writes the new document when anything changed. When the file changed
  // since it was read, it is read and changed again (a few times) instead
  // of overwriting the other writer's content.
  Result<HookInstallReport> commit();

 private:
  struct Impl;
  explicit SettingsUpdate(std::unique_ptr<Impl> impl);
  friend Result<SettingsUpdate> prepare_settings_change(
      const std::string& settings_path, const std::string& lock_path,
      SettingsChange change);
  std::unique_ptr<Impl> impl_;
};

// Reads and checks the file at `settings_path` under `lock_path` (the
// writers' lock) and applies `change` in memory. A missing file counts as
// an empty object and is created only when something is added; an
// unchanged document is not written. Errors, each naming the file:
// "… is not valid JSON" (the parser's message as cause), "… holds a JSON
// {type}, not an object", "… has the key "{k}" twice …", "… nests deeper
// than …", "… is not a regular file (…)", "… is a symbolic link to …,
// which does not exist", "… is read-only …", "… was emptied while it was
// being read …", the shape errors of hook_settings, and the system's errors
// for reading.
Result<SettingsUpdate> prepare_settings_change(const std::string& settings_path,
                                              const std::string& lock_path,
                                              SettingsChange change);

// add_vorda_hooks or remove_vorda_hooks, prepared and committed at once.
Result<HookInstallReport> install_hooks(
    const std::string& settings_path, const std::string& lock_path,
    const std::string& command, const std::vector<std::string_view>& events,
    OtherEvents others = OtherEvents::kKeep);
Result<HookInstallReport> remove_hooks(const std::string& settings_path,
                                       const std::string& lock_path);

}  // namespace vorda
