#include "activity/hook_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_io.h"
#include "json_depth.h"
#include "text_util.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// Larger than any settings file a person writes; a bigger one is refused
// rather than read into memory.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;
// How long an emptied file is given to be written again, and how long ago
// an empty file must have been touched to count as settled: a truncating
// writer writes within milliseconds.
constexpr auto kRefillWait = std::chrono::milliseconds(2000);
constexpr auto kSettledAge = std::chrono::milliseconds(1000);
constexpr auto kPollStep = std::chrono::milliseconds(50);
// Reads and changes tried again when the file changed under one.
constexpr int kCommitAttempts = 3;

// What a file looked like: compared before the rename to see that nobody
// wrote it since it was read.
struct Seen {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  mode_t mode = 0;
  uid_t uid = 0;

  bool same_file_as(const Seen& other) const {
    return exists == other.exists &&
           (!exists || (dev == other.dev && ino == other.ino &&
                        size == other.size &&
                        mtime.tv_sec == other.mtime.tv_sec &&
                        mtime.tv_nsec == other.mtime.tv_nsec));
  }
};

Seen seen_from(const struct stat& info) {
  Seen seen;
  seen.exists = true;
  seen.dev = info.st_dev;
  seen.ino = info.st_ino;
  seen.size = info.st_size;
  seen.mtime = info.st_mtim;
  seen.mode = info.st_mode & 07777;
  seen.uid = info.st_uid;
  return seen;
}

// lstat, so that a link put in the file's place shows as another file.
Result<Seen> look(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Seen{};
    return os_error(errno);
  }
  return seen_from(info);
}

// Where to read and write: the file itself, or the file a link points to.
Result<std::string> write_target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return path;
  }
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (!ec) return target.string();
  if (ec.value() == ENOENT) {
    std::error_code ignored;
    return Error(fmt::format(
        "{} is a symbolic link to {}, which does not exist; create that file "
        "(\"{{}}\" will do) or remove the link, then run install again",
        path, fs::read_symlink(path, ignored).string()));
  }
  return os_error(fmt::format("resolve the link {}", path), ec.value());
}

// The file's text and what it looked like as it was read; nothing read
// when it does not exist.
struct Read {
  Seen seen;
  std::string text;
};

Result<Read> read_once(const std::string& path) {
  auto fd = open_regular_file(AT_FDCWD, path);
  if (!fd) {
    // Only "does not exist" counts as no file; a pipe, a device, a link put
    // in its place or an unreadable file is refused.
    auto missing = look(path);
    if (missing && !missing->exists) return Read{};
    return Error::wrap(fmt::format("read {}", path), fd.error());
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) {
    return os_error(fmt::format("read {}", path), errno);
  }
  auto text = read_all(fd->get(), kMaxSettingsBytes + 1);
  if (!text) return Error::wrap(fmt::format("read {}", path), text.error());
  if (text->size() > kMaxSettingsBytes) {
    return Error(
        fmt::format("{} is larger than {} bytes", path, kMaxSettingsBytes));
  }
  return Read{seen_from(info), std::move(*text)};
}

bool blank(const Read& read) {
  return read.seen.exists && trim(read.text).empty();
}

Clock::time_point modified_at(const Seen& seen) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(seen.mtime.tv_sec) +
      std::chrono::nanoseconds(seen.mtime.tv_nsec)));
}

// Reads the file; an empty one only when it is settled. `before` is how it
// looked before the lock was taken: if it had content then, an empty file
// now is one that a truncating writer is still writing.
Result<Read> read_settled(const std::string& path, const Seen& before) {
  auto read = read_once(path);
  if (!read || !blank(*read)) return read;
  // Blank now, and another file or other content than a moment ago.
  const bool emptied =
      before.exists && before.size > 0 && !before.same_file_as(read->seen);
  const auto give_up = Clock::now() + kRefillWait;
  while (true) {
    if (!blank(*read)) return read;
    const bool settled =
        Clock::now() - modified_at(read->seen) >= kSettledAge;
    if (!emptied && settled) return read;
    if (Clock::now() >= give_up) break;
    std::this_thread::sleep_for(kPollStep);
    read = read_once(path);
    if (!read) return read;
  }
  return Error(fmt::format(
      "{} was emptied while it was being read (another program is writing "
      "it?); nothing was changed — run install again once it is written",
      path));
}

// Where a duplicate key sits: "at the top level" or "in "permissions"".
struct KeyScope {
  bool is_object = false;
  std::string name;
  std::set<std::string> keys;
};

Result<Json> parse_settings(const std::string& path, const std::string& text) {
  if (auto shallow = check_json_depth(text); !shallow) {
    return Error(fmt::format("{} nests deeper than any settings file",
                             path),
                 {shallow.error().message});
  }
  // nlohmann keeps the last of two equal keys without a word; the assistant
  // may read the other one, so which of them holds the user's setting is
  // unclear. Such a file is refused.
  std::vector<KeyScope> scopes;
  std::string last_key;
  std::optional<std::string> duplicate;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        KeyScope scope;
        scope.is_object = event == Json::parse_event_t::object_start;
        if (!scopes.empty() && scopes.back().is_object) scope.name = last_key;
        scopes.push_back(std::move(scope));
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!scopes.empty()) scopes.pop_back();
        break;
      case Json::parse_event_t::key: {
        last_key = parsed.get<std::string>();
        if (!scopes.empty() && !scopes.back().keys.insert(last_key).second &&
            !duplicate) {
          std::string where;
          for (const KeyScope& scope : scopes) {
            if (scope.name.empty()) continue;
            where += where.empty() ? "" : ".";
            where += "\"" + scope.name + "\"";
          }
          duplicate = fmt::format(
              "{} has the key \"{}\" twice {}; keep one and run install again",
              path, last_key,
              where.empty() ? "at the top level" : "in " + where);
        }
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json document;
  try {
    document = Json::parse(text, watch);
  } catch (const Json::exception& e) {
    return Error(fmt::format("{} is not valid JSON", path), {e.what()});
  }
  if (duplicate) return Error(*duplicate);
  if (!document.is_object()) {
    return Error(fmt::format("{} holds a JSON {}, not an object", path,
                             document.type_name()));
  }
  return document;
}

// Whether this process may replace the file: the owner's write bit when it
// is ours (root included, who could write anyway), else write access.
bool writable(const std::string& path, const Seen& seen) {
  if (!seen.exists) return true;
  if (seen.uid == ::geteuid()) return (seen.mode & S_IWUSR) != 0;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

struct SettingsUpdate::Impl {
  std::string path;  // where to write: a symlink's target
  SettingsChange change;
  FileLock lock;
  Read read;  // the content the change was worked out from
  std::string new_text;
  HookInstallReport report;

  bool needs_write() const {
    const HookChange& c = report.change;
    return c.added + c.updated + c.removed > 0;
  }

  // Reads and checks the file and works out the change. The lock is held.
  Status load(const Seen& before) {
    auto read_now = read_settled(path, before);
    if (!read_now) return read_now.error();
    read = std::move(*read_now);
    Json document = Json::object();
    bool ends_with_newline = true;
    // A missing file, or one that was only touched, holds no settings yet.
    if (!trim(read.text).empty()) {
      auto parsed = parse_settings(path, read.text);
      if (!parsed) return parsed.error();
      document = std::move(*parsed);
      ends_with_newline = read.text.ends_with('\n');
    }
    auto changed = change(document);
    if (!changed) {
      return Error::wrap(fmt::format("cannot change {}", path),
                         changed.error());
    }
    report = HookInstallReport{path, *changed, false};
    auto disabled = document.find("disableAllHooks");
    report.all_hooks_disabled =
        disabled != document.end() && disabled->is_boolean() &&
        disabled->get<bool>();
    if (!needs_write()) return {};
    if (!writable(path, read.seen)) {
      return Error(fmt::format(
          "{} is read-only (mode {:04o}); make it writable (chmod u+w) and "
          "run install again, or use --no-hooks",
          path, read.seen.mode));
    }
    new_text = document.dump(2, ' ', false,
                             nlohmann::json::error_handler_t::replace);
    if (ends_with_newline) new_text += '\n';
    return {};
  }

  // Fails when the file is not what was read: another writer got in.
  Status unchanged_since_read() const {
    auto now = look(path);
    if (!now) return now.error();
    bool same = now->same_file_as(read.seen);
    if (same && read.seen.exists) {
      auto again = read_once(path);
      same = again && again->text == read.text;
    }
    if (!same) return Error(fmt::format("{} changed while it was being updated", path));
    return {};
  }

  Status write() {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return os_error(fmt::format("write {}", path), ec.value());
    ReplaceOptions options;
    if (read.seen.exists) options.exact_mode = read.seen.mode;
    options.sweep_abandoned = true;
    options.check_before_rename = [this] { return unchanged_since_read(); };
    if (auto replaced = replace_file(path, new_text, options); !replaced) {
      return Error::wrap(fmt::format("write {}", path), replaced.error());
    }
    return {};
  }
};

SettingsUpdate::SettingsUpdate(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
SettingsUpdate::SettingsUpdate(SettingsUpdate&&) noexcept = default;
SettingsUpdate& SettingsUpdate::operator=(SettingsUpdate&&) noexcept = default;
SettingsUpdate::~SettingsUpdate() = default;

const HookInstallReport& SettingsUpdate::report() const {
  return impl_->report;
}

Result<HookInstallReport> SettingsUpdate::commit() {
  for (int attempt = 1;; ++attempt) {
    if (!impl_->needs_write()) return impl_->report;
    auto written = impl_->write();
    if (written) return impl_->report;
    // Only a file that changed under us is worth another look.
    auto same = impl_->unchanged_since_read();
    if (same || attempt >= kCommitAttempts) {
      if (!same) {
        return Error(fmt::format(
            "{} kept changing while it was being updated (another program "
            "is writing it?); nothing was changed — run install again",
            impl_->path));
      }
      return written.error();
    }
    if (auto loaded = impl_->load(impl_->read.seen); !loaded) {
      return loaded.error();
    }
  }
}

std::string claude_settings_path(const std::string& home) {
  return (fs::path(home) / ".claude" / "settings.json").string();
}

Result<SettingsUpdate> prepare_settings_change(const std::string& settings_path,
                                              const std::string& lock_path,
                                              SettingsChange change) {
  auto impl = std::make_unique<SettingsUpdate::Impl>();
  auto target = write_target(settings_path);
  if (!target) return target.error();
  impl->path = std::move(*target);
  impl->change = std::move(change);
  // How the file looked before waiting for the lock: the measure of "not
  // empty a moment ago".
  auto before = look(impl->path);
  if (!before) return Error::wrap(fmt::format("read {}", impl->path), before.error());
  if (auto locked = impl->lock.acquire(lock_path); !locked) {
    return locked.error();
  }
  if (auto loaded = impl->load(*before); !loaded) return loaded.error();
  return SettingsUpdate(std::move(impl));
}

Result<HookInstallReport> install_hooks(
    const std::string& settings_path, const std::string& lock_path,
    const std::string& command, const std::vector<std::string_view>& events,
    OtherEvents others) {
  auto update = prepare_settings_change(
      settings_path, lock_path, [&](Json& document) {
        return add_vorda_hooks(document, command, events, others);
      });
  if (!update) return update.error();
  return update->commit();
}

Result<HookInstallReport> remove_hooks(const std::string& settings_path,
                                       const std::string& lock_path) {
  auto update = prepare_settings_change(
      settings_path, lock_path,
      [](Json& document) { return remove_vorda_hooks(document); });
  if (!update) return update.error();
  return update->commit();
}

}  // namespace vorda
