/*
 * Table-driven checks of check_json_depth's counting and of the position it reports, plus the
 * default limit on a very deep input.
 */
#include "json_depth.h"

#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string error;  // empty: accepted
  };
  // Columns count from 1 on the current line: in the fourth case the inner '{' is the 11th
  // character and the third opening bracket, one more than the limit of 2.
  const Case cases[] = {
      {"{}", 1, ""},
      {"[[]]", 1, "nesting deeper than 1 levels at line 1 column 2"},
      {"{\"a\": [1, {\"b\": 2}]}", 3, ""},
      {"{\"a\": [1, {\"b\": 2}]}", 2,
       "nesting deeper than 2 levels at line 1 column 11"},
      {"[\"[[[[\", \"\\\"[[[\"]", 1, ""},
      {"[\n  [\n    []\n  ]\n]", 2,
       "nesting deeper than 2 levels at line 3 column 5"},
      {"[][][][]", 1, ""},
      {"]]]][[", 2, ""},  // unbalanced text is the parser's to refuse
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Status checked = check_json_depth(c.text, c.max);
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.error);
  }
}

TEST(JsonDepth, AHugeNestingIsRefusedAtTheDefaultLimit) {
  const std::string deep(200000, '[');
  Status checked = check_json_depth(deep);
  ASSERT_FALSE(checked.ok());
  // The 513th '[' is the first to go past 512, so the error names column 513 and the rest of the
  // 200,000 are never scanned.
  EXPECT_EQ(checked.error().message,
            "nesting deeper than 512 levels at line 1 column 513");
  const std::string fits =
      std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  // Exactly 512 levels is accepted, because the limit is inclusive.
  EXPECT_TRUE(check_json_depth(fits).ok());
}

}  // namespace
}  // namespace vorda
