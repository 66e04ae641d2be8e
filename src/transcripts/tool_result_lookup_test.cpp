/*
 * Writes a transcript of mixed records into a ScopedHome, checks find_tool_result for each id and
 * bound, then checks that a missing file is an error.
 */
#include "transcripts/tool_result_lookup.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

TEST(ToolResultLookup, FindsTheWholeTextOfOneResult) {
  ScopedHome home;
  const std::string long_text(5000, 'L');
  // The second line is cut off mid-string and so is not JSON. toolu_A is then found in the third
  // line, which ends with CRLF, after toolu_B in the same content array.
  const std::string path = home.write(
      "t",
      // The id in a tool_use and in a line that is not JSON is passed over.
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_A","name":"Bash","input":{}}]}})" "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_A","content":"half)" "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_B","content":"b"},)"
      R"({"type":"tool_result","tool_use_id":"toolu_A","content":")" + long_text + R"(\nend"}]}})" "\r\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_C","content":[)"
      R"({"type":"text","text":"x"},{"type":"image","source":{"data":"AAAA"}},{"type":"text","text":"\u00e9"}]}]}})" "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_D"}]}})" "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_E","content":{"b":1,"a":[2]}}]}})" "\n");

  struct Case {
    std::string id;
    std::size_t max_bytes;
    std::optional<std::string> text;
    bool truncated;
  };
  // For toolu_C at 11 bytes, "x\n[image]\n" is 10 bytes and the next character takes 2, so the cut
  // stops at 10. toolu_D has no content and gives empty text, not nullopt. toolu_E's object
  // content comes back compact with its keys sorted.
  const Case cases[] = {
      {"toolu_A", kMaxToolResultBytes, long_text + "\nend", false},
      {"toolu_A", 10, std::string(10, 'L'), true},
      {"toolu_B", kMaxToolResultBytes, "b", false},
      {"toolu_C", kMaxToolResultBytes, "x\n[image]\n\xC3\xA9", false},
      // The cut never splits a character.
      {"toolu_C", 11, "x\n[image]\n", true},
      {"toolu_D", kMaxToolResultBytes, "", false},
      {"toolu_E", kMaxToolResultBytes, R"({"a":[2],"b":1})", false},
      {"toolu_Z", kMaxToolResultBytes, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.max_bytes));
    auto found = find_tool_result(path, c.id, c.max_bytes);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->has_value(), c.text.has_value());
    if (!c.text) continue;
    EXPECT_EQ((*found)->text, *c.text);
    EXPECT_EQ((*found)->truncated, c.truncated);
  }

  // A transcript that does not exist is a failure, unlike an id with no result, which is ok with
  // an empty optional.
  auto missing = find_tool_result(home.transcript("nope").string(), "toolu_A");
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace vorda
