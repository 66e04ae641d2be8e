#include "state.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_io.h"
#include "json_depth.h"
#include "locked_file.h"
#include "text_util.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFileName = "state.json";
constexpr const char* kLockFileName = "state.lock";

Status create_state_dir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return os_error(fmt::format("create state dir {}", dir), ec.value());
  return {};
}

// Serialises writers: a thread-wide mutex for this process, and an flock on
// state.lock for other processes. Re-entry on the same thread is a no-op so
// that save_state inside an update_state cycle cannot deadlock.
std::mutex& process_mutex() {
  static std::mutex mutex;
  return mutex;
}
thread_local int lock_depth = 0;

class StateLock {
 public:
  StateLock() = default;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() {
    if (!held_) return;
    file_lock_.release();
    process_mutex().unlock();
    --lock_depth;
  }

  Status acquire(const std::string& dir) {
    if (lock_depth > 0) return {};
    process_mutex().lock();
    ++lock_depth;
    held_ = true;
    // A writer that found nothing to store removes the directory it made,
    // lock file included, while holding the lock; the file lock then takes
    // the new one (and makes the directory again).
    if (auto made = create_state_dir(dir); !made) return made;
    return file_lock_.acquire((fs::path(dir) / kLockFileName).string());
  }

  // Removes the lock file and the state directory, both made by this cycle
  // and still holding nothing else, before the lock is released.
  void remove_unused(const std::string& dir) {
    std::error_code ec;
    fs::remove(fs::path(dir) / kLockFileName, ec);
    fs::remove(dir, ec);  // only succeeds while the directory is empty
  }

 private:
  bool held_ = false;
  FileLock file_lock_;
};

// Replaces state.json through a temporary file unique to this process and
// call, flushed to disk first, so a reader sees either the old or the new
// whole file and concurrent writers never share a temp file.
Status write_state_file(const std::string& dir, const std::string& text) {
  ReplaceOptions options;
  options.sweep_abandoned = true;
  return replace_file((fs::path(dir) / kStateFileName).string(), text, options);
}

template <class Json>
Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// One record in either key order: declaration order for the state file,
// ascending for API answers.
template <class Json>
Json session_as(const Session& s) {
  Json j = Json::object();
  j["tmux_name"] = s.tmux_name;
  j["label"] = s.label;
  j["label_slug"] = s.label_slug;
  j["created_at"] = s.created_at.to_rfc3339();
  j["last_activity"] = s.last_activity.to_rfc3339();
  j["keepalive"] = s.keepalive;
  j["rc_url"] = optional_text<Json>(s.rc_url);
  j["last_pane_size"] = s.last_pane_size;
  j["mode"] = s.mode;
  j["transcript_uuid"] = optional_text<Json>(s.transcript_uuid);
  j["pre_spawn_jsonls"] =
      s.pre_spawn_jsonls ? Json(*s.pre_spawn_jsonls) : Json(nullptr);
  // Left out while unset, so a record from before the field reads and
  // writes back exactly as it was.
  if (s.cwd) j["cwd"] = *s.cwd;
  return j;
}

// A JSON string: quotes, backslashes and controls escaped (\b \t \n \f \r
// or \u00xx), everything else, non-ASCII included, as it is. Bytes that are
// not UTF-8 can only come from a caller and become U+FFFD.
void append_json_string(std::string& out, std::string_view raw) {
  std::string repaired;
  if (!is_valid_utf8(raw)) {
    repaired = utf8_lossy(raw);
    raw = repaired;
  }
  append_json_escaped(out, raw);
}

void append_optional_string(std::string& out,
                            const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

// One session at the state file's indentation (four spaces for the braces,
// six for the keys), without a line end after the closing brace.
void append_session(std::string& out, const Session& s) {
  auto key = [&](std::string_view name) {
    out += "      \"";
    out += name;
    out += "\": ";
  };
  out += "    {\n";
  key("tmux_name");
  append_json_string(out, s.tmux_name);
  out += ",\n";
  key("label");
  append_json_string(out, s.label);
  out += ",\n";
  key("label_slug");
  append_json_string(out, s.label_slug);
  out += ",\n";
  key("created_at");
  append_json_string(out, s.created_at.to_rfc3339());
  out += ",\n";
  key("last_activity");
  append_json_string(out, s.last_activity.to_rfc3339());
  out += ",\n";
  key("keepalive");
  out += s.keepalive ? "true" : "false";
  out += ",\n";
  key("rc_url");
  append_optional_string(out, s.rc_url);
  out += ",\n";
  key("last_pane_size");
  out += std::to_string(s.last_pane_size);
  out += ",\n";
  key("mode");
  append_json_string(out, s.mode);
  out += ",\n";
  key("transcript_uuid");
  append_optional_string(out, s.transcript_uuid);
  out += ",\n";
  key("pre_spawn_jsonls");
  if (!s.pre_spawn_jsonls) {
    out += "null";
  } else if (s.pre_spawn_jsonls->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < s.pre_spawn_jsonls->size(); ++i) {
      out += "        ";
      append_json_string(out, (*s.pre_spawn_jsonls)[i]);
      out += i + 1 < s.pre_spawn_jsonls->size() ? ",\n" : "\n";
    }
    out += "      ]";
  }
  if (s.cwd) {
    out += ",\n";
    key("cwd");
    append_json_string(out, *s.cwd);
  }
  out += "\n    }";
}

}  // namespace

Result<std::string> state_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return Error("environment variable not found");
  std::string_view value(home);
  if (!is_valid_utf8(value)) {
    return Error("environment variable was not valid unicode: " +
                 debug_quoted(value));
  }
  return (fs::path(value) / ".vorda-rc").string();
}

Result<std::string> state_file_path() {
  auto dir = state_dir();
  if (!dir) return dir.error();
  return (fs::path(*dir) / kStateFileName).string();
}

Result<State> load_state() {
  auto path = state_file_path();
  if (!path) return path.error();

  // lstat, not stat: a link planted at state.json is reported by the read
  // below (which never follows it) instead of passing for a missing file.
  struct stat info;
  if (::lstat(path->c_str(), &info) != 0) return State{};

  // Opened without following a link and without waiting, and only when it
  // is a regular file: a named pipe there must not hang every command, the
  // hook and the daemon's workers.
  auto read = read_file(*path);
  if (!read) {
    return Error::wrap(fmt::format("read state file {}", *path), read.error());
  }
  const std::string& text = *read;
  if (!is_valid_utf8(text)) {
    return Error(fmt::format("read state file {}", *path),
                 {"stream did not contain valid UTF-8"});
  }

  auto state = [&]() -> Result<State> {
    if (auto shallow = check_json_depth(text); !shallow) return shallow.error();
    return parse_state(text);
  }();
  if (!state) {
    return Error::wrap(fmt::format("parse state file {}", *path),
                       state.error());
  }
  return state;
}

Status save_state(const State& state) {
  auto dir = state_dir();
  if (!dir) return dir.error();
  if (auto made = create_state_dir(*dir); !made) return made;
  StateLock lock;
  if (auto locked = lock.acquire(*dir); !locked) return locked;
  return write_state_file(*dir, serialize_state(state));
}

Status update_state(const std::function<bool(State&)>& change) {
  auto dir = state_dir();
  if (!dir) return dir.error();
  std::error_code ec;
  const bool first_use = !fs::exists(*dir, ec);
  StateLock lock;
  if (auto locked = lock.acquire(*dir); !locked) return locked;
  auto state = load_state();
  if (!state) return state.error();
  if (!change(*state)) {
    // A command that changed nothing leaves no files behind.
    if (first_use && !fs::exists(fs::path(*dir) / kStateFileName, ec)) {
      lock.remove_unused(*dir);
    }
    return {};
  }
  return write_state_file(*dir, serialize_state(*state));
}

bool session_matches(const Session& session, const std::string& target) {
  return session.tmux_name == target || session.label_slug == target;
}

Status record_session(const Session& session) {
  return update_state([&](State& state) {
    state.sessions.push_back(session);
    return true;
  });
}

Session new_session_record(const std::string& tmux_name,
                           const std::string& label,
                           const std::string& label_slug, bool keepalive,
                           const std::string& mode) {
  Session session;
  session.tmux_name = tmux_name;
  session.label = label;
  session.label_slug = label_slug;
  session.created_at = Timestamp::now();
  session.last_activity = session.created_at;
  session.keepalive = keepalive;
  session.last_pane_size = 0;
  session.mode = mode;
  return session;
}

std::vector<std::string> remove_sessions_if(
    State& state, const std::function<bool(const Session&)>& doomed) {
  std::vector<std::string> removed;
  std::erase_if(state.sessions, [&](const Session& session) {
    if (!doomed(session)) return false;
    removed.push_back(session.tmux_name);
    return true;
  });
  return removed;
}

Session* find_session(State& state, const std::string& target) {
  for (Session& s : state.sessions) {
    if (session_matches(s, target)) return &s;
  }
  return nullptr;
}

const Session* find_session(const State& state, const std::string& target) {
  for (const Session& s : state.sessions) {
    if (session_matches(s, target)) return &s;
  }
  return nullptr;
}

long long idle_minutes(const Session& session, const Timestamp& now) {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
      now.time - session.last_activity.time);
  return elapsed.count() / 60;
}

nlohmann::ordered_json session_to_ordered_json(const Session& s) {
  return session_as<nlohmann::ordered_json>(s);
}

nlohmann::json session_to_json(const Session& s) {
  return session_as<nlohmann::json>(s);
}

std::string serialize_state(const State& state) {
  // Written directly rather than through a JSON document: the watchdog and
  // every writer serialise the whole file on each cycle.
  std::string out;
  out.reserve(256 + state.sessions.size() * 400);
  out += "{\n  \"sessions\": ";
  if (state.sessions.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < state.sessions.size(); ++i) {
      append_session(out, state.sessions[i]);
      out += i + 1 < state.sessions.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n  \"qx_squad_disabled_at\": ";
  if (state.qx_squad_disabled_at) {
    append_json_string(out, state.qx_squad_disabled_at->to_rfc3339());
  } else {
    out += "null";
  }
  out += ",\n  \"threads_cse\": ";
  if (state.threads_cse.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    size_t i = 0;
    for (const auto& [key, value] : state.threads_cse) {
      out += "    ";
      append_json_string(out, key);
      out += ": ";
      append_json_string(out, value);
      out += ++i < state.threads_cse.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

}  // namespace vorda
