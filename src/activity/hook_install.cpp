#include "activity/hook_install.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_io.h"
#include "locked_file.h"
#include "text_util.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Larger than any settings file a person writes; a bigger one is refused
// rather than read into memory.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;

struct SettingsFile {
  std::string path;            // where to write: a symlink's target
  std::optional<mode_t> mode;  // permission bits of an existing file
  bool ends_with_newline = true;
  Json document = Json::object();
};

// A settings file kept in a dotfiles repository is often a symlink; the
// rename must replace the file it points to, not the link.
std::string write_target(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path target = fs::canonical(path, ec);
    if (!ec) return target.string();
  }
  return path;
}

Result<SettingsFile> load_settings(const std::string& path) {
  SettingsFile file;
  file.path = write_target(path);
  struct stat info {};
  if (::stat(file.path.c_str(), &info) != 0) {
    if (errno == ENOENT) return file;
    return os_error(fmt::format("read {}", file.path), errno);
  }
  file.mode = info.st_mode & 07777;
  auto text = read_file(file.path, kMaxSettingsBytes + 1);
  if (!text)
    return Error::wrap(fmt::format("read {}", file.path), text.error());
  if (text->size() > kMaxSettingsBytes) {
    return Error(fmt::format("{} is larger than {} bytes", file.path,
                             kMaxSettingsBytes));
  }
  // A file that was only touched holds no settings yet.
  if (trim(*text).empty()) return file;
  file.ends_with_newline = text->ends_with('\n');
  try {
    file.document = Json::parse(*text);
  } catch (const Json::exception& e) {
    return Error(fmt::format("{} is not valid JSON", file.path), {e.what()});
  }
  if (!file.document.is_object()) {
    return Error(fmt::format("{} holds a JSON {}, not an object", file.path,
                             file.document.type_name()));
  }
  return file;
}

Status save_settings(const SettingsFile& file) {
  std::error_code ec;
  fs::create_directories(fs::path(file.path).parent_path(), ec);
  if (ec) return os_error(fmt::format("write {}", file.path), ec.value());
  std::string text = file.document.dump(
      2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (file.ends_with_newline) text += '\n';
  ReplaceOptions options;
  options.exact_mode = file.mode;
  options.sweep_abandoned = true;
  if (auto replaced = replace_file(file.path, text, options); !replaced) {
    return Error::wrap(fmt::format("write {}", file.path), replaced.error());
  }
  return {};
}

Result<HookInstallReport> change_settings(
    const std::string& settings_path, const std::string& lock_path,
    const std::function<Result<HookChange>(Json&)>& change) {
  FileLock lock;
  if (auto locked = lock.acquire(lock_path); !locked) return locked.error();
  auto file = load_settings(settings_path);
  if (!file) return file.error();
  auto changed = change(file->document);
  if (!changed) {
    return Error::wrap(fmt::format("cannot change {}", file->path),
                       changed.error());
  }
  HookInstallReport report{file->path, *changed};
  const HookChange& c = *changed;
  if (c.added + c.updated + c.removed == 0) return report;
  if (auto saved = save_settings(*file); !saved) return saved.error();
  return report;
}

}  // namespace

std::string claude_settings_path(const std::string& home) {
  return (fs::path(home) / ".claude" / "settings.json").string();
}

Result<HookInstallReport> install_hooks(const std::string& settings_path,
                                        const std::string& lock_path,
                                        const std::string& command) {
  return change_settings(settings_path, lock_path, [&](Json& document) {
    return add_vorda_hooks(document, command);
  });
}

Result<HookInstallReport> remove_hooks(const std::string& settings_path,
                                       const std::string& lock_path) {
  return change_settings(settings_path, lock_path, [](Json& document) {
    return remove_vorda_hooks(document);
  });
}

}  // namespace vorda
