#include "transcripts/text_preview.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

const std::string kDots = "\xE2\x80\xA6";

TEST(PreviewLine, Cases) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes, one character
  const Case cases[] = {
      {"hello", 5, "hello"},
      {"hello!", 5, "hello" + kDots},
      {"\n\n  hello", 10, "  hello"},                // leading blanks kept
      {"\r\n \t\r\nsecond\r\nthird", 10, "second"},  // CR before LF removed
      {"abc\r", 10, "abc\r"},                        // no LF: CR stays
      {"abcde\r\nx", 5, "abcde"},                    // n chars plus CR: no cut
      {"abcde\rx\n", 5, "abcde" + kDots},
      {"", 5, ""},
      {" \n\t\n", 5, ""},
      {"\xE3\x80\x80\n\xC2\xA0x", 5, "\xC2\xA0x"},  // U+3000 line is blank
      {e + e + e, 2, e + e + kDots},                // cut on characters
      {e + e, 2, e + e},
      {"ab", 0, kDots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(preview_line(c.text, c.n), c.want);
  }
}

TEST(PreviewBuilder, PiecesSplittingCharactersGiveTheSameResult) {
  const std::string text =
      "\n  \xE2\x82\xAC\xF0\x9F\x98\x80 long line with \xC3\xA9 and more\nnext";
  for (std::size_t n : {0u, 3u, 5u, 12u, 100u}) {
    const std::string whole = preview_line(text, n);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      PreviewBuilder b(n);
      b.feed(std::string_view(text).substr(0, cut));
      b.feed(std::string_view(text).substr(cut));
      EXPECT_EQ(b.finish(), whole) << "n=" << n << " cut=" << cut;
    }
  }
}

TEST(IsBlank, UnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f\xC2\xA0\xE2\x80\x83\xE3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(
      is_blank("\xE2\x80\x8B"));  // zero-width space is not white space
}

}  // namespace
}  // namespace vorda
