#include "cli/commands.h"

namespace vorda {

Status cmd_install(const InstallArgs&) {
  return Error("this command is not available in this build yet");
}

Status cmd_disable_qx_squad() {
  return Error("this command is not available in this build yet");
}

}  // namespace vorda
