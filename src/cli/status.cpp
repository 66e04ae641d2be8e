#include "cli/commands.h"

namespace vorda {

Status cmd_status(const StatusArgs&) {
  return Error("this command is not available in this build yet");
}

}  // namespace vorda
