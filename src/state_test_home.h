// A private HOME for the state tests: created empty, HOME pointed at it, and
// both restored and removed afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace vorda::state_testing {

// Points HOME at a fresh directory under /tmp for one test. It makes no subdirectories, so the
// code under test creates .vorda-rc itself.
class ScopedHome {
 public:
  ScopedHome() {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vorda-state-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // HOME is saved only when set, letting the destructor choose between restoring and unsetting.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", root_.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The error_code overload keeps removal from throwing inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would restore HOME and delete the tree a second time.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path dir() const { return root_ / ".vorda-rc"; }
  std::filesystem::path file() const { return dir() / "state.json"; }

  void write_file(const std::string& text) const {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  // A missing file yields an empty string, since the failed stream produces no characters.
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_home_;
};

}  // namespace vorda::state_testing
