/*
 * Unit tests for the upload helpers: strict base64 decoding and validation, the extension and
 * file-name rules, and store_upload and choose_upload_dir run against real directories. The
 * StoreUpload fixture gives each test its own fresh directory under /tmp and removes it
 * afterwards. Its helpers read a file's exact bytes and a path's permission bits without following
 * a final symlink. The case with a directory owned by another user is only added when the tests
 * run as root.
 */
#include "chat/uploads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace vorda {
namespace {

// Each input is both decoded and validated, so the length validate_base64 reports without decoding
// must equal the decoded size. For example, "Zm9vYg==" gives "foob" and 4, and the empty input
// gives an empty string and 0.
TEST(Base64, DecodesStandardAlphabetWithPadding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAEC", std::string("\x00\x01\x02", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto decoded = decode_base64(c.in);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, c.out);
    auto size = validate_base64(c.in);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, c.out.size());
  }
}

// Only decode_base64 is called here, since its messages are those of validate_base64. Offsets
// count from 0, so for the data-URL input the ':' at index 4 is reported. Inputs whose length or
// '=' placement is wrong read "Invalid padding" rather than naming a symbol.
TEST(Base64, RejectsAnythingOutsideTheStrictForm) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      // A data-URL prefix left on: ':' is the first byte outside the alphabet.
      {"data:image/png;base64,Zm9v", "Invalid symbol 58, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm-v", "Invalid symbol 45, offset 2."},  // URL-safe alphabet
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9", "Invalid padding"},               // padding is required
      {"Zg=", "Invalid padding"},
      {"Z===", "Invalid padding"},
      {"Zg==Zm9v", "Invalid padding"},          // padding in the middle
      {"Zm=v", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero spare bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto decoded = decode_base64(c.in);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, c.error);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  // Every value 0 to 255 appears once, in order, and static_cast keeps values above 127 as the
  // same byte.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Encoded independently of the code under test.
  const std::string encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
      "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
      "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
      "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  auto decoded = decode_base64(encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(*decoded, all);
}

TEST(UploadExt, AcceptsOnlyShortAlphanumericExtensions) {
  // The accepted list reaches both length bounds, one character and exactly 16, and mixes upper
  // and lower case. The rejected list covers 17 characters, the empty string, separators, dots,
  // white space, a trailing newline, a non-ASCII UTF-8 pair and a percent escape.
  for (const char* ok : {"png", "jpg", "JPEG", "webp", "7z", "a",
                         "abcdefghijklmnop"}) {
    EXPECT_TRUE(is_safe_upload_ext(ok)) << ok;
  }
  for (const char* bad : {"", "../x", "x/y", ".png", "tar.gz", "p g", "png\n",
                          "abcdefghijklmnopq", "p\xc3\xa9g", "a%2f"}) {
    EXPECT_FALSE(is_safe_upload_ext(bad)) << bad;
  }
}

TEST(UploadFileName, IsSecondsDashTwelveBase36CharsDotExt) {
  // Reading time() before and after the call brackets the seconds in the name, so a clock tick
  // between the two reads still passes.
  long long before = static_cast<long long>(std::time(nullptr));
  std::string name = make_upload_file_name("jpg");
  long long after = static_cast<long long>(std::time(nullptr));
  long long secs = 0;
  std::string id;
  ASSERT_TRUE(RE2::FullMatch(name, R"((\d+)-([0-9a-z]{12})\.jpg)", &secs, &id))
      << name;
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  // Two names made in a row must differ, so the 12-character id changes between calls.
  EXPECT_NE(make_upload_file_name("jpg"), name);
}

class StoreUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, and root_
    // takes the created name. A failed ASSERT in SetUp keeps the test body from running.
    char tmpl[] = "/tmp/vorda-uploads-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  // remove_all removes the symlinks a test leaves instead of following them, so link targets are
  // only removed as entries of root_.
  void TearDown() override { std::filesystem::remove_all(root_); }

  static std::string read(const std::string& path) {
    // Binary mode keeps "\r\n" and NUL bytes unchanged, which the PNG-like content below needs.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // lstat describes a symlink itself rather than its target. The mask 07777 keeps the
    // permission, setuid, setgid and sticky bits and drops the file-type bits, so a result
    // compares directly with 0600 or 0700.
    return st.st_mode & 07777;
  }

  std::string root_;
};

TEST_F(StoreUpload, WritesAPrivateFileInAPrivateDirectory) {
  std::string dir = root_ + "/nested/uploads";
  // The explicit length 13 keeps the NUL at index 8 and the "tail" after it in the string.
  std::string content("\x89PNG\r\n\x1a\n\0tail", 13);
  auto path = store_upload(dir, "png", content);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(std::filesystem::path(*path).parent_path(), dir);
  EXPECT_TRUE(path->ends_with(".png"));
  EXPECT_EQ(read(*path), content);
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);

  // The second upload goes into the directory that now exists. It must get a new name and leave
  // the first file's bytes as they were.
  auto second = store_upload(dir, "png", "other");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *path);
  EXPECT_EQ(read(*path), content);  // the first upload is never replaced
}

TEST_F(StoreUpload, NarrowsAnExistingDirectoryOfThisUser) {
  std::string dir = root_ + "/open";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod sets 0777 exactly before checking that
  // store_upload narrows it.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(store_upload(dir, "png", "x").ok());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(StoreUpload, RefusesAFileOrSymlinkInPlaceOfTheDirectory) {
  std::string file = root_ + "/file";
  std::ofstream(file) << "x";
  auto over_file = store_upload(file, "png", "x");
  ASSERT_FALSE(over_file.ok());
  EXPECT_TRUE(over_file.error().message.starts_with("mkdir: "))
      << over_file.error().message;

  std::string target = root_ + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  std::string link = root_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto via_link = store_upload(link, "png", "x");
  ASSERT_FALSE(via_link.ok());
  EXPECT_TRUE(via_link.error().message.starts_with("mkdir: "));
  // An empty target shows that nothing was written through the symlink.
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST_F(StoreUpload, DirectoryIsPerUser) {
  EXPECT_EQ(upload_dir(), fmt::format("/tmp/vorda-rc-uploads-{}", ::geteuid()));
}

// Another local user who makes the directory's name first gets it refused,
// and uploads go on in a fresh private directory beside it.
TEST_F(StoreUpload, ChoosesAFreshDirectoryWhenTheNameIsTaken) {
  // A name that nobody holds is used as given and created with mode 0700.
  std::string own = root_ + "/own";
  auto chosen = choose_upload_dir(own);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message;
  EXPECT_EQ(*chosen, own);
  EXPECT_EQ(mode_of(own), 0700u);

  std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  std::string squatted = root_ + "/squatted";
  ASSERT_EQ(::symlink(elsewhere.c_str(), squatted.c_str()), 0);
  std::vector<std::string> taken = {squatted};
  // The symlink case runs for every user. The foreign-owner case needs root, because only root can
  // chown a directory to another uid.
  if (::geteuid() == 0) {
    // Only root can hand a directory to another user.
    std::string foreign = root_ + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    taken.push_back(foreign);
  }
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    auto fresh = choose_upload_dir(name);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    EXPECT_TRUE(fresh->starts_with(name + "-")) << *fresh;
    // The 7 is the '-' plus the six characters mkdtemp puts in place of XXXXXX.
    EXPECT_EQ(fresh->size(), name.size() + 7);
    EXPECT_EQ(mode_of(*fresh), 0700u);
    auto stored = store_upload(*fresh, "png", "x");
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    // The taken name stays refused by store_upload with the owner message, so files only go into
    // the fresh directory.
    auto refused = store_upload(name, "png", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("not a directory owned by this user"),
              std::string::npos)
        << refused.error().message;
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(StoreUpload, ReportsAnUncreatableDirectoryAsMkdirError) {
  std::string file = root_ + "/file";
  std::ofstream(file) << "x";
  // The parent is a regular file, so creating "sub/dir" under it fails, and the report carries the
  // OS text and its error number.
  auto result = store_upload(file + "/sub/dir", "png", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "mkdir: Not a directory (os error 20)");
}

}  // namespace
}  // namespace vorda
