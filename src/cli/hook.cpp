// `hook`: the command the assistant's hooks run (see activity/hook_command).
#include "activity/hook_command.h"
#include "cli/commands.h"

namespace vorda {

Status cmd_hook() {
  // Whatever happened is in the hook log; the assistant must see success.
  (void)run_hook(HookSetup{});
  return {};
}

}  // namespace vorda
