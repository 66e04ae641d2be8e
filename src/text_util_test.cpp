/*
 * Checks debug_quoted against a table of inputs, each run under SCOPED_TRACE so a failure names
 * its input: empty text, quotes, backslashes, named and hex-escaped controls, kept non-ASCII
 * characters, U+0085, and invalid bytes written as \xHH.
 */
#include "text_util.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(DebugQuotedTest, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"say \"hi\"\nnow", R"("say \"hi\"\nnow")"},
      {"a\\b", R"("a\\b")"},
      {"tab\there\r", R"("tab\there\r")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"it's", R"("it's")"},
      {"héllo · ✓", "\"héllo · ✓\""},
      {"\xc2\x85", R"("\u{85}")"},
      {"bad\xff\xc3", R"("bad\xFF\xC3")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(debug_quoted(c.in), c.out);
  }
}

}  // namespace
}  // namespace vorda
