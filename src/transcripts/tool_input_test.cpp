/*
 * Tests view_tool_input's lead-first summaries and when it offers the whole input,
 * tool_input_text's one-member-per-line rendering, and find_tool_input against a transcript
 * written into a ScopedHome. The view cases run as a table with a 200-character bound.
 */
#include "transcripts/tool_input.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

TEST(ViewToolInput, LeadsWithWhatTheCallIsAbout) {
  const std::string long_path = "/home/vorda/project/" + std::string(300, 'd') + "/x.txt";
  const std::string long_command = "cd /home/vorda/project && " + std::string(250, 'a');
  const std::string long_content(500, 'c');
  struct Case {
    const char* name;
    std::string tool;
    std::string raw;
    std::string summary;
    bool offers_whole;
  };
  // The WebFetch summary is the 10 characters of {"prompt":" plus 189 content characters plus the
  // cut mark, 200 in all, with prompt sorted ahead of url. A Bash input without a command falls
  // back to JSON and is short enough to show whole.
  const Case cases[] = {
      // The path comes first, even when the content (sorted before it)
      // would fill the preview.
      {"write", "Write",
       R"({"content":")" + long_content + R"(","file_path":"/src/a.cpp"})", "/src/a.cpp", true},
      {"edit", "Edit", R"({"file_path":"/src/a.cpp","old_string":"a","new_string":"b"})",
       "/src/a.cpp", true},
      {"read with only its path is shown whole", "Read", R"({"file_path":"/src/a.cpp"})",
       "/src/a.cpp", false},
      {"read with a range", "Read", R"({"file_path":"/src/a.cpp","offset":10,"limit":5})",
       "/src/a.cpp", true},
      {"a long path is cut, and offered whole", "Read",
       R"({"file_path":")" + long_path + R"("})",
       long_path.substr(0, 200) + "\xE2\x80\xA6", true},
      {"bash leads with the command", "Bash",
       R"({"description":"List","command":")" + long_command + R"("})",
       long_command.substr(0, 200) + "\xE2\x80\xA6", true},
      {"todo items", "TodoWrite",
       R"({"todos":[{"content":"Read","status":"completed","activeForm":"Reading"},)"
       R"({"content":"Fix","status":"in_progress"},{"content":"Test","status":"pending"}]})",
       "\xE2\x9C\x93 Read \xC2\xB7 \xE2\x86\x92 Fix \xC2\xB7 \xE2\x97\x8B Test", true},
      {"other tools keep the compact JSON", "Grep", R"({"pattern":"x","path":"src"})",
       R"({"path":"src","pattern":"x"})", false},
      {"a long other input is offered whole", "WebFetch",
       R"({"url":"https://e.x/","prompt":")" + long_content + R"("})",
       std::string(R"({"prompt":")") + std::string(189, 'c') + "\xE2\x80\xA6", true},
      {"a lead tool without its lead falls back to JSON", "Bash", R"({"timeout":5})",
       R"({"timeout":5})", false},
  };
  for (const Case& c : cases) {
    // At 200 characters, long_path and long_command show their first 200 characters followed by
    // the cut mark.
    auto view = view_tool_input(c.tool, c.raw, 200);
    ASSERT_TRUE(view) << c.name;
    EXPECT_EQ(view->summary, c.summary) << c.name;
    EXPECT_EQ(view->full_length > 0, c.offers_whole) << c.name;
    // full_length counts characters, but every raw here is ASCII, so it equals the byte size.
    if (c.offers_whole) {
      EXPECT_EQ(view->full_length, c.raw.size()) << c.name;
    }
  }
  // Truncated JSON for a tool without a lead reaches compact_json_preview, which rejects it, so no
  // view is returned.
  EXPECT_FALSE(view_tool_input("Grep", "{\"pattern\":", 200));
}

TEST(ToolInputText, OneMemberPerLine) {
  // Members keep their written order; the multi-line string and the object each start on the line
  // after their key, while the number stays on its key's line.
  EXPECT_EQ(*tool_input_text(R"({"file_path":"/a","content":"l1\nl2","n":3,"o":{"k":[1]}})"),
            "file_path: /a\ncontent:\nl1\nl2\nn: 3\no:\n{\n  \"k\": [\n    1\n  ]\n}");
  EXPECT_EQ(*tool_input_text(
                R"({"todos":[{"content":"A","status":"completed"},{"content":"B","status":"pending"}]})"),
            "todos:\n\xE2\x9C\x93 A\n\xE2\x97\x8B B");
  // Malformed JSON yields nullopt rather than an exception.
  EXPECT_FALSE(tool_input_text("{"));
}

TEST(FindToolInput, WholeAndCut) {
  ScopedHome home;
  const std::string content(1000, 'w');
  // The first record mentions toolu_1 only in plain text, so it must be passed over before the
  // tool_use in the second record is found.
  const std::string path = home.write(
      "t",
      R"({"type":"user","message":{"role":"user","content":"mentions toolu_1 only in text"}})" "\n"
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"Write","input":{"file_path":"/a.txt","content":")" +
          content + R"("}}]}})" "\n");
  auto found = find_tool_input(path, "toolu_1", 1 << 20);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->name, "Write");
  // file_path comes before content, as written, and content has no line feed, so it stays on its
  // key's line.
  EXPECT_EQ((*found)->text, "file_path: /a.txt\ncontent: " + content);
  EXPECT_FALSE((*found)->truncated);
  // With a 100-byte bound, the all-ASCII text is cut to exactly 100 bytes and marked truncated.
  auto cut = find_tool_input(path, "toolu_1", 100);
  ASSERT_TRUE(cut.ok() && *cut);
  EXPECT_TRUE((*cut)->truncated);
  EXPECT_EQ((*cut)->text.size(), 100u);
  // An id that is absent from the file is not an error: the result is ok with an empty optional.
  auto none = find_tool_input(path, "toolu_2", 100);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace vorda
