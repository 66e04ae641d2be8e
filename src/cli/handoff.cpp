#include "cli/commands.h"

namespace vorda {

Status cmd_handoff(const HandoffArgs&) {
  return Error("this command is not available in this build yet");
}

}  // namespace vorda
