/*
 * Tests view_tool_output's summary, preview and length rules, and that its summary always matches
 * preview_line. Also checks count_chars's eight-byte counting against a byte-by-byte count, and
 * that utf8_prefix cuts only on character boundaries.
 */
#include "transcripts/tool_output.h"

#include <gtest/gtest.h>

#include "transcripts/text_preview.h"

namespace vorda {
namespace {

TEST(ToolOutput, PreviewOnlyWhenTheSummaryShowsLess) {
  struct Case {
    std::string name;
    std::string text;
    std::string summary;
    std::string preview;
    std::uint64_t full_length;
  };
  const std::string e_acute = "\xC3\xA9";
  // In "two lines", full_length 5 counts a, CR, LF, b and LF, and the preview drops the trailing
  // LF but keeps the inner CR. A 201-character line cuts the summary to 200 plus the mark, while
  // the 2000-character preview holds all 201.
  const Case cases[] = {
      {"one line", "ok", "ok", "", 0},
      {"blank lines around one line", "\n \n  ok  \r\n\n\t\n", "  ok  ", "", 0},
      {"empty", "", "", "", 0},
      {"blank only", " \n ", "", "", 0},
      {"two lines", "a\r\nb\n", "a", "a\r\nb", 5},
      {"a line of exactly 200 characters", std::string(200, 'x'), std::string(200, 'x'), "", 0},
      {"a line of 201 characters", std::string(201, 'x'),
       std::string(200, 'x') + "\xE2\x80\xA6", std::string(201, 'x'), 201},
      {"200 two-byte characters fit", [&] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += e_acute;
         return s;
       }(), [&] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += e_acute;
         return s;
       }(), "", 0},
      {"leading blank lines are not in the preview", "\n\nfirst\nsecond", "first",
       "first\nsecond", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolOutputView view = view_tool_output(c.text);
    EXPECT_EQ(view.summary, c.summary);
    EXPECT_EQ(view.preview, c.preview);
    EXPECT_EQ(view.full_length, c.full_length);
  }
}

TEST(ToolOutput, SummaryIsThePreviewLine) {
  // The summary is built alongside the preview; it must be preview_line's.
  const std::string e = "\xC3\xA9";
  std::string long_accented;
  for (int i = 0; i < 205; ++i) long_accented += e;
  // These texts cover carriage returns at line ends and mid-line, leading lines of spaces, tabs
  // and multi-byte characters, and lines just under, at and over 200 characters, where a
  // separately built summary could drift from preview_line.
  const std::string texts[] = {
      "", "x", "x\r", "x\r\n", "x\ry", "\r\n\r\nx\r\n", " \t\n\xE2\x80\x83\nword",
      "\xE3\x80\x80\n  indented", std::string(199, 'a') + "\r", std::string(200, 'a') + "\r",
      std::string(200, 'a') + "\r\nmore", std::string(201, 'a') + "\r", long_accented,
      "a\nb", std::string(300, ' ') + "x"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(view_tool_output(text).summary, preview_line(text, kToolSummaryChars));
  }
}

TEST(ToolOutput, CountsCharactersInLongText) {
  std::string text;
  // Each repetition holds characters of 1, 1, 2, 3 and 4 bytes: 5 characters in 12 bytes, so the
  // total is 5000 plus 3.
  for (int i = 0; i < 1000; ++i) text += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  text += "xyz";
  EXPECT_EQ(count_chars(text), 1000u * 5 + 3);
  // Starting 0 to 19 bytes in shifts the eight-byte words against the characters, and some starts
  // land on continuation bytes, which the slow count also skips.
  for (std::size_t cut = 0; cut < 20; ++cut) {
    std::string_view part(text.data() + cut, text.size() - cut);
    std::uint64_t slow = 0;
    for (char c : part) slow += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(count_chars(part), slow);
  }
}

TEST(ToolOutput, PreviewStopsAtCharactersNotBytes) {
  // 2001 three-byte characters: the preview keeps 2000 whole ones.
  std::string text;
  for (int i = 0; i < 2001; ++i) text += "\xE2\x82\xAC";
  ToolOutputView view = view_tool_output(text);
  // 2000 characters of three bytes each make 6000 bytes; a 2000-byte bound would have kept only
  // 666 characters.
  EXPECT_EQ(view.preview.size(), 2000u * 3);
  EXPECT_EQ(view.full_length, 2001u);
}

TEST(ToolOutput, Utf8PrefixEndsOnACharacter) {
  const std::string text = "ab\xE2\x82\xAC" "c";  // a b € c
  EXPECT_EQ(utf8_prefix(text, 100), text);
  EXPECT_EQ(utf8_prefix(text, 6), text);
  // Bound 5 ends right after the three-byte character; bounds 4 and 3 fall inside it, so the cut
  // steps back to "ab".
  EXPECT_EQ(utf8_prefix(text, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(utf8_prefix(text, 4), "ab");
  EXPECT_EQ(utf8_prefix(text, 3), "ab");
  EXPECT_EQ(utf8_prefix(text, 0), "");
  EXPECT_EQ(count_chars(text), 4u);
}

}  // namespace
}  // namespace vorda
