#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "server/pid_file.h"
#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

// A private HOME for the test, restored afterwards.
class PidFileTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_.dir()); }
  std::string path() const { return (home_.dir() / "daemon.pid").string(); }
  void write(const std::string& text) {
    std::ofstream(path(), std::ios::binary) << text;
  }

  testing_support::ScopedHome home_;
};

TEST_F(PidFileTest, ReadsTable) {
  struct Case {
    const char* content;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {"1234", 1234},        {"1234\n", 1234},   {"  77 \n\t", 77},
      {"+42", 42},           {"4294967295", 4294967295u},
      {"4294967296", {}},    {"", {}},           {"abc", {}},
      {"12ab", {}},          {"-5", {}},         {"++5", {}},
      {"1 2", {}},           {"0x10", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("content: '") + c.content + "'");
    write(c.content);
    auto pid = read_pid_file();
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    EXPECT_EQ(*pid, c.pid);
  }
}

TEST_F(PidFileTest, MissingFileIsNothingAndRemovalIsIdempotent) {
  auto pid = read_pid_file();
  ASSERT_TRUE(pid.ok());
  EXPECT_FALSE(pid->has_value());
  EXPECT_TRUE(remove_pid_file().ok());

  write("99");
  EXPECT_TRUE(remove_pid_file().ok());
  EXPECT_FALSE(fs::exists(path()));
  ASSERT_TRUE(pid_file_path().ok());
  EXPECT_EQ(*pid_file_path(), path());
}

TEST_F(PidFileTest, UnreadableFileIsAnError) {
  // A directory where the file should be cannot be read as text.
  fs::create_directories(path());
  auto pid = read_pid_file();
  ASSERT_FALSE(pid.ok());
  EXPECT_NE(pid.error().message.find("daemon.pid"), std::string::npos);
}

TEST_F(PidFileTest, WrittenWholeWithoutNewlineAndNoTemporaryLeft) {
  write("garbage that is longer than any pid");
  ASSERT_TRUE(write_pid_file(path()).ok());
  std::ifstream in(path(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::to_string(::getpid()));
  EXPECT_FALSE(fs::exists(path() + ".new"));
  // A leftover temporary of a crashed daemon is no obstacle.
  write("1");
  std::ofstream(path() + ".new") << "stale";
  ASSERT_TRUE(write_pid_file(path()).ok());
  EXPECT_EQ(*read_pid_file(), static_cast<std::uint32_t>(::getpid()));
}

// The lock is per open file description, so a second open in this very
// process stands in for another daemon.
TEST_F(PidFileTest, DaemonLockIsExclusiveAndNamesItsHolder) {
  auto none = daemon_lock_holder();
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->has_value());  // no lock file yet

  auto first = claim_daemon_lock();
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(first->has_value());
  auto second = claim_daemon_lock();
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());  // held: another start is refused

  auto holder = daemon_lock_holder();
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->has_value());
  // /proc/locks names this process; without it the holder is unnamed (0).
  EXPECT_TRUE(**holder == ::getpid() || **holder == 0) << **holder;
  // Asking did not take or break the lock.
  auto third = claim_daemon_lock();
  ASSERT_TRUE(third.ok());
  EXPECT_FALSE(third->has_value());

  first->reset();  // the daemon ends: its descriptor closes
  auto after = daemon_lock_holder();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
  auto again = claim_daemon_lock();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->has_value());
}

TEST(PidFile, RunsThisExecutable) {
  EXPECT_TRUE(runs_this_executable(::getpid()));
  EXPECT_FALSE(runs_this_executable(1));  // init is another program
  EXPECT_FALSE(runs_this_executable(0x3fffffff));  // no such process
}

}  // namespace
}  // namespace vorda
