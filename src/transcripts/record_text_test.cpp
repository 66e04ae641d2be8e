/*
 * Pins record_text's output for string, missing, non-string and mixed-array contents, and checks
 * that dom_string_field answers only for string values of objects.
 */
#include "transcripts/record_text.h"

#include <simdjson.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

// The mark the tests expect after a tool result cut to 160 characters.
const std::string kRecordDots = "\xE2\x80\xA6";

std::optional<std::string> text_of(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::element record;
  EXPECT_FALSE(parser.parse(json).get(record)) << json;
  return record_text(record);
}

TEST(RecordText, Cases) {
  struct Case {
    std::string record;
    std::optional<std::string> want;
  };
  // The mixed row covers: a named and an unnamed tool_use, a multi-line result shown as " r" after
  // its tag, an array result shown as "[result]", an empty text adding only a trailing line feed,
  // and a text element without text adding nothing.
  const Case cases[] = {
      {R"({"message":{"content":"  "}})", "  "},  // blanks kept
      {R"({"message":{"content":""}})", ""},
      {R"({"message":{}})", std::nullopt},
      {R"({"type":"user"})", std::nullopt},
      {R"({"message":{"content":5}})", std::nullopt},
      {R"({"message":{"content":[]}})", std::nullopt},
      {R"({"message":{"content":[{"type":"thinking","thinking":"x"}]}})",
       std::nullopt},
      {R"({"message":{"content":[{"type":"text","text":"a"},{"type":"tool_use","name":"Bash"},)"
       R"({"type":"tool_use"},{"type":"tool_result","content":"\n r\nx"},{"type":"tool_result","content":[1]},)"
       R"({"type":"text","text":""},{"type":"text"}]}})",
       "a\n[tool_use:Bash]\n[tool_use:?]\n[tool_result]  r\n[tool_result] "
       "[result]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(text_of(c.record), c.want);
  }
  // 170 characters of result become 160 followed by kRecordDots.
  std::string long_result =
      R"({"message":{"content":[{"type":"tool_result","content":")" +
      std::string(170, 'r') + "\"}]}}";
  EXPECT_EQ(text_of(long_result),
            "[tool_result] " + std::string(160, 'r') + kRecordDots);
}

TEST(RecordText, StringFieldOnlyForStrings) {
  simdjson::dom::parser parser;
  simdjson::dom::element record;
  ASSERT_FALSE(parser.parse(std::string(R"({"a":"x","b":1})")).get(record));
  EXPECT_EQ(dom_string_field(record, "a"), "x");
  EXPECT_EQ(dom_string_field(record, "b"), std::nullopt);
  EXPECT_EQ(dom_string_field(record, "c"), std::nullopt);
  simdjson::dom::element a;
  ASSERT_FALSE(record["a"].get(a));
  // An element that is a string, not an object, gives nullopt.
  EXPECT_EQ(dom_string_field(a, "a"), std::nullopt);  // not an object
}

}  // namespace
}  // namespace vorda
