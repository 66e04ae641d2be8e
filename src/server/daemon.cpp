#include "server/daemon.h"

namespace vorda {

Result<std::string> pid_file_path() { return Error("not available yet"); }
Result<std::optional<std::uint32_t>> read_pid_file() {
  return Error("not available yet");
}
Status remove_pid_file() { return Status(); }
Status start_daemon(std::uint16_t, bool) {
  return Error("the daemon is not available in this build yet");
}

}  // namespace vorda
