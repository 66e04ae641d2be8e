/*
 * Tests the whole-file helpers, each in a fresh temporary directory. It covers round trips that
 * truncate and set permission bits, the read limit, a size-zero /proc file, bare system errors,
 * and the refusal of pipes, links and directories without blocking on them or following them.
 * Paths are built with path() inside the fixture's TempDir.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

// Each test gets its own TempDir, so short names such as "f" never meet a file left by another
// test.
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
  // Writing "short" over 200,000 bytes checks the truncation: without the ftruncate, the read
  // would return "short" followed by the rest of the x's.
  ASSERT_TRUE(write_file(path("f"), "short", 0600).ok());
  auto text = read_file(path("f"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "short");
  // Only "g" is new here, so 0600 is the mode it is created with; the 0600 given for "f" had no
  // effect, because O_CREAT applies a mode only when it creates the file.
  ASSERT_TRUE(write_file(path("g"), big, 0600).ok());
  EXPECT_EQ(*read_file(path("g")), big);
  struct stat info {};
  ASSERT_EQ(::stat(path("g").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileIoTest, ReadStopsAtTheLimit) {
  ASSERT_TRUE(write_file(path("f"), std::string(100000, 'y')).ok());
  // 70000 is more than one 65536-byte read, so read_all reads twice, and the second read asks only
  // for the 4464 bytes still allowed.
  auto text = read_file(path("f"), 70000);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 70000u);
}

TEST_F(FileIoTest, ProcFilesOfSizeZeroReadWhole) {
  // The file reports st_size 0, so only reading until read returns 0 gets its content.
  auto text = read_file("/proc/self/status");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("Pid:"), std::string::npos);
}

TEST_F(FileIoTest, ErrorsAreTheSystemsOwn) {
  auto missing = read_file(path("absent"));
  ASSERT_FALSE(missing.ok());
  // The message must be exactly os_error's bare text, with no path added, because callers add
  // their own context.
  EXPECT_EQ(missing.error().message, os_error(ENOENT).message);
  // A missing parent directory makes open with O_CREAT fail with ENOENT.
  auto unwritable = write_file(path("no/such/dir/f"), "x");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().message, os_error(ENOENT).message);
}

// Each of these would block a plain open(2) or lead it elsewhere; every
// call must come back at once with a clear refusal, and the file a link
// points to must stay as it was.
TEST_F(FileIoTest, OnlyRegularFilesAreReadOrWrittenAndLinksNotFollowed) {
  const std::string victim = path("victim");
  ASSERT_TRUE(write_file(victim, "precious").ok());
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(victim.c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  fs::create_directory(path("dir"));
  struct Case {
    std::string name;
    std::string error;
  };
  // The dangling link also checks that write_file creates nothing through it; after the loop,
  // "nowhere" must not exist.
  const Case cases[] = {
      {"fifo", "not a regular file (a named pipe)"},
      {"link", "a symbolic link (not followed)"},
      {"dangling", "a symbolic link (not followed)"},
      {"dir", "not a regular file (a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading the FIFO returns at once because O_NONBLOCK keeps the open from waiting for a
    // writer; writing to it gets ENXIO, which write_file turns into the same wording through
    // lstat.
    auto read = read_file(path(c.name));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, c.error);
    auto opened = open_regular_file(AT_FDCWD, path(c.name));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, c.error);
    auto written = write_file(path(c.name), "overwritten");
    ASSERT_FALSE(written.ok());
    // A directory cannot be opened O_WRONLY, so open itself fails with the system's EISDIR text
    // rather than the "not a regular file" wording.
    if (c.name != "dir") {
      EXPECT_EQ(written.error().message, c.error);
    }
  }
  EXPECT_EQ(*read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  struct stat info {};
  // The FIFO must still be a FIFO: no write replaced it with a regular file.
  ASSERT_EQ(::lstat(path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(FileIoTest, OpenRelativeToADirectory) {
  ASSERT_TRUE(write_file(path("rec.json"), "{}").ok());
  // O_DIRECTORY makes the open fail unless the path is a directory, so the descriptor can serve as
  // openat's base.
  Fd dir(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  // The relative name resolves against dir, not against the current working directory.
  auto fd = open_regular_file(dir.get(), "rec.json");
  ASSERT_TRUE(fd.ok()) << fd.error().message;
  EXPECT_EQ(*read_all(fd->get()), "{}");
}

}  // namespace
}  // namespace vorda
