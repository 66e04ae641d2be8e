#include "file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return (dir_.path() / name).string();
  }
  testing_support::TempDir dir_{"vorda-file-io"};
};

TEST_F(FileIoTest, WriteThenReadWholeFileTruncatingWhatWasThere) {
  const std::string big(200000, 'x');  // several read and write calls
  ASSERT_TRUE(write_file(path("f"), big).ok());
  ASSERT_TRUE(write_file(path("f"), "short", 0600).ok());
  auto text = read_file(path("f"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "short");
  ASSERT_TRUE(write_file(path("g"), big, 0600).ok());
  EXPECT_EQ(*read_file(path("g")), big);
  struct stat info {};
  ASSERT_EQ(::stat(path("g").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileIoTest, ReadStopsAtTheLimit) {
  ASSERT_TRUE(write_file(path("f"), std::string(100000, 'y')).ok());
  auto text = read_file(path("f"), 70000);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 70000u);
}

TEST_F(FileIoTest, ProcFilesOfSizeZeroReadWhole) {
  auto text = read_file("/proc/self/status");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("Pid:"), std::string::npos);
}

TEST_F(FileIoTest, ErrorsAreTheSystemsOwn) {
  auto missing = read_file(path("absent"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, os_error(ENOENT).message);
  auto unwritable = write_file(path("no/such/dir/f"), "x");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().message, os_error(ENOENT).message);
}

}  // namespace
}  // namespace vorda
