#include "cli/commands.h"

namespace vorda {

Status cmd_new(const NewArgs&) {
  return Error("this command is not available in this build yet");
}

Status cmd_label(const LabelArgs&) {
  return Error("this command is not available in this build yet");
}

Status cmd_kill(const std::string&) {
  return Error("this command is not available in this build yet");
}

Status cmd_kill_stale(const KillStaleArgs&) {
  return Error("this command is not available in this build yet");
}

Status cmd_attach(const AttachArgs&) {
  return Error("this command is not available in this build yet");
}

}  // namespace vorda
