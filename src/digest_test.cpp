#include "digest.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(Sha256Hex, KnownDigests) {
  // Expected digests from `printf %s TEXT | sha256sum`.
  struct Case {
    std::string_view text;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.text), c.hex) << c.text;
}

}  // namespace
}  // namespace vorda
