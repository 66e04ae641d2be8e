#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace vorda
