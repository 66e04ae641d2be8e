// The state file is this program's own: what is found at its name that is
// not a regular file is refused at once, never waited on or followed.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "state.h"
#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedHome;

// Each case puts a different non-regular thing at the state file's path, then checks that
// load_state refuses it quickly with one cause naming what was found, and that update_state fails
// too.
TEST(StateOpen, WhatIsNotARegularFileIsRefusedAtOnce) {
  ScopedHome home;
  fs::create_directories(home.dir());
  // A real file outside the state path that the plain link points at, so following the link would
  // read it or write over it.
  const fs::path victim = home.root() / "elsewhere.json";
  testing_support::write_file(victim, R"({"sessions": []})");
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {"named pipe", [&] { ::mkfifo(home.file().c_str(), 0600); },
       "not a regular file (a named pipe)"},
      {"link", [&] { fs::create_symlink(victim, home.file()); },
       "a symbolic link (not followed)"},
      {"dangling link",
       [&] { fs::create_symlink(home.root() / "gone.json", home.file()); },
       "a symbolic link (not followed)"},
      {"directory", [&] { fs::create_directory(home.file()); },
       "not a regular file (a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears whatever the previous case left at the path; passing the error code keeps a missing
    // path from throwing.
    fs::remove_all(home.file(), ec);
    c.make();
    // The two-second bound catches a load that waits, as opening a named pipe for reading blocks
    // until some writer opens it.
    const auto started = std::chrono::steady_clock::now();
    auto state = load_state();
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(2));
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message,
              "read state file " + home.file().string());
    ASSERT_EQ(state.error().causes.size(), 1u);
    EXPECT_EQ(state.error().causes[0], c.cause);
    // A locked cycle fails the same way and changes nothing.
    EXPECT_FALSE(update_state([](State&) { return true; }).ok());
  }
  // Neither link may be followed: the dangling link's target must still not exist, and the linked
  // file must keep its contents.
  EXPECT_FALSE(fs::exists(home.root() / "gone.json"));
  EXPECT_EQ(testing_support::read_file(victim), R"({"sessions": []})");
}

// Two hundred thousand nested brackets under a key the reader ignores must come back as one parse
// error rather than exhausting the stack.
TEST(StateOpen, NestingTooDeepIsAParseErrorNotACrash) {
  ScopedHome home;
  home.write_file("{\"sessions\": [], \"x\": " + std::string(200000, '[') +
                  std::string(200000, ']') + "}");
  auto state = load_state();
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message,
            "parse state file " + home.file().string());
  ASSERT_EQ(state.error().causes.size(), 1u);
  EXPECT_EQ(state.error().causes[0],
            "nesting deeper than 512 levels at line 1 column 534");
}

}  // namespace
}  // namespace vorda
