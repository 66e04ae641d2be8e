#include "activity/activity_store.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "fd.h"
#include "file_io.h"
#include "locked_file.h"
#include "state.h"
#include "tmux/tmux_args.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameBytes = 200;
// A record is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxRecordBytes = 16384;
constexpr std::string_view kSuffix = ".json";

std::string record_path(const std::string& dir, const std::string& name) {
  return dir + "/" + name + std::string(kSuffix);
}

std::optional<std::string_view> string_at(simdjson::dom::object object,
                                          std::string_view key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<Timestamp> time_at(simdjson::dom::object object,
                                 std::string_view key) {
  auto text = string_at(object, key);
  if (!text) return std::nullopt;
  return Timestamp::parse_rfc3339(*text);
}

// The session list may read one record per session per poll: one open, one
// fstat, one read and one close each. A record is replaced by a rename,
// never written in place, so a short read of it is the whole file. Only a
// regular file is read, and a link is not followed: a named pipe planted
// under a record's name would otherwise hold the hook and every worker
// that lists the sessions.
std::optional<HookActivity> read_record_file(int dir_fd,
                                             const std::string& path) {
  auto fd = open_regular_file(dir_fd, path);
  if (!fd) return std::nullopt;
  char buf[kMaxRecordBytes + 1];
  ssize_t n;
  do {
    n = ::read(fd->get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<std::size_t>(n) > kMaxRecordBytes) {
    return std::nullopt;
  }
  return hook_activity_from_text(
      std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace

Result<std::string> activity_dir() {
  auto dir = state_dir();
  if (!dir) return dir.error();
  return *dir + "/activity";
}

bool is_activity_name(std::string_view tmux_name) {
  return tmux_name.size() <= kMaxNameBytes &&
         check_session_name(tmux_name).ok();
}

std::string hook_activity_to_text(const HookActivity& record) {
  nlohmann::json j = nlohmann::json::object();
  j["state"] = activity_state_name(record.state);
  j["since"] = record.since.to_rfc3339();
  j["at"] = record.at.to_rfc3339();
  j["detail"] =
      record.detail ? nlohmann::json(*record.detail) : nlohmann::json(nullptr);
  j["session_id"] = record.session_id;
  j["event"] = record.event;
  j["launch"] = record.launch;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::optional<HookActivity> hook_activity_from_text(std::string_view text) {
  // The list endpoint reads one record per session on every poll; one
  // parser per thread keeps that free of allocations.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(text.data(), text.size()).get(object) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  auto state_name = string_at(object, "state");
  auto state = state_name ? parse_activity_state(*state_name) : std::nullopt;
  auto since = time_at(object, "since");
  auto at = time_at(object, "at");
  if (!state || !since || !at) return std::nullopt;
  HookActivity record;
  record.state = *state;
  record.since = *since;
  record.at = *at;
  if (auto detail = string_at(object, "detail")) record.detail = *detail;
  record.session_id = std::string(string_at(object, "session_id").value_or(""));
  record.event = std::string(string_at(object, "event").value_or(""));
  record.launch = std::string(string_at(object, "launch").value_or(""));
  return record;
}

std::optional<HookActivity> read_hook_activity_at(
    int dir_fd, const std::string& tmux_name) {
  if (!is_activity_name(tmux_name)) return std::nullopt;
  return read_record_file(dir_fd, tmux_name + std::string(kSuffix));
}

std::optional<HookActivity> read_hook_activity(const std::string& dir,
                                               const std::string& tmux_name) {
  if (!is_activity_name(tmux_name)) return std::nullopt;
  return read_record_file(AT_FDCWD, record_path(dir, tmux_name));
}

Status write_hook_activity(const std::string& dir, const std::string& tmux_name,
                           const HookActivity& record) {
  if (!is_activity_name(tmux_name)) {
    return Error("not a session name: " + tmux_name);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return os_error("create " + dir, ec.value());
  // Losing the latest record in a crash costs nothing (the next event
  // writes a new one), so the write is not flushed to disk.
  ReplaceOptions options;
  options.durability = Durability::kUnflushed;
  return replace_file(record_path(dir, tmux_name),
                      hook_activity_to_text(record), options);
}

void prune_hook_activity(const std::string& dir,
                         const std::set<std::string>& recorded,
                         const Timestamp& now, std::chrono::hours max_age) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    // A hook killed mid-write leaves its temporary file behind; it goes
    // once old, like a record.
    const bool temporary = file.find(".json.tmp.") != std::string::npos;
    if (!temporary) {
      if (!file.ends_with(kSuffix)) continue;
      const std::string name = file.substr(0, file.size() - kSuffix.size());
      if (recorded.contains(name)) continue;
    }
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) continue;
    const Timestamp modified{
        std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec))};
    if (now.time - modified.time >= max_age) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace vorda
