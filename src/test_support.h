// What the unit tests share: temporary directories, environment overrides,
// a private HOME (with the state directory and the assistant's transcript
// directory) and a private tmux server. Each one undoes itself on
// destruction, so a failing test leaves nothing behind.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace vorda::testing_support {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes (replaces) a file, making its directory first.
inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vorda-test") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or removes one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// HOME pointed at a fresh directory that holds an empty transcript
// directory; the state directory is not made.
class ScopedHome {
 public:
  ScopedHome() : root_("vorda-home"), home_("HOME", root_.path().string()) {
    fs::create_directories(projects());
  }

  fs::path root() const { return root_.path(); }

  // The state file.
  fs::path dir() const { return root() / ".vorda-rc"; }
  fs::path file() const { return dir() / "state.json"; }
  void write_file(const std::string& text) const {
    testing_support::write_file(file(), text);
  }
  std::string read_file() const { return testing_support::read_file(file()); }

  // The assistant's transcripts.
  fs::path projects() const {
    return root() / ".claude/projects/-home-vorda-project";
  }
  fs::path transcript(const std::string& uuid) const {
    return projects() / (uuid + ".jsonl");
  }
  // Writes (replaces) a transcript and returns its path.
  std::string write(const std::string& uuid, const std::string& text) const {
    testing_support::write_file(transcript(uuid), text);
    return transcript(uuid).string();
  }
  void append(const std::string& uuid, const std::string& text) const {
    std::ofstream(transcript(uuid), std::ios::binary | std::ios::app) << text;
  }
  // Sets the modification time to whole seconds plus nanoseconds.
  void set_mtime(const std::string& uuid, long secs, long nanos = 0) const {
    struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
    ::utimensat(AT_FDCWD, transcript(uuid).c_str(), times, 0);
  }

 private:
  TempDir root_;
  ScopedEnv home_;
};

// A tmux server of the test's own: its socket directory is private and
// TMUX is removed, so no tmux call reaches the user's server. The server is
// killed on destruction.
class PrivateTmuxServer {
 public:
  PrivateTmuxServer()
      : dir_("vorda-tmux"),
        tmpdir_("TMUX_TMPDIR", dir_.path().string()),
        tmux_("TMUX", std::nullopt),
        pane_("TMUX_PANE", std::nullopt) {}
  ~PrivateTmuxServer() {
    // Best effort; the socket directory goes with dir_.
    (void)run_capture({"tmux", "kill-server"});
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv tmpdir_;
  ScopedEnv tmux_;
  ScopedEnv pane_;
};

}  // namespace vorda::testing_support
