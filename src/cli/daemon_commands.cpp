#include "cli/commands.h"

namespace vorda {

Status cmd_stop() {
  return Error("this command is not available in this build yet");
}

Status cmd_open(const OpenArgs&) {
  return Error("this command is not available in this build yet");
}

Status cmd_input(const InputArgs&) {
  return Error("this command is not available in this build yet");
}

}  // namespace vorda
