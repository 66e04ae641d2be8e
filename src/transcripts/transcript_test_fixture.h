// A temporary HOME with an empty transcript directory, for the transcript
// tests; HOME is restored and the directory removed afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorda::transcript_testing {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/vorda-transcripts-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", root_.c_str(), 1);
    fs::create_directories(projects());
  }
  ~TempHome() {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  fs::path root() const { return root_; }
  fs::path projects() const {
    return root_ / ".claude/projects/-home-vorda-project";
  }
  fs::path transcript(const std::string& uuid) const {
    return projects() / (uuid + ".jsonl");
  }
  // Writes (replaces) a transcript and returns its path.
  std::string write(const std::string& uuid, const std::string& text) const {
    std::ofstream(transcript(uuid), std::ios::binary | std::ios::trunc) << text;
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
  fs::path root_;
  std::optional<std::string> old_home_;
};

// One transcript line: a record of `type` whose message content is the
// given JSON text.
inline std::string record(const std::string& type, const std::string& content_json,
                          const std::string& extra = "") {
  return "{\"type\":\"" + type + "\"" + extra +
         ",\"message\":{\"content\":" + content_json + "}}\n";
}

}  // namespace vorda::transcript_testing
