/*
 * Tests parse_hook_event on its own, with no pipes or files: payloads shaped like the assistant's,
 * table-driven cases for tool subjects and StopFailure errors, the three refusal messages, and how
 * details are shortened and made one line. Each table loop uses SCOPED_TRACE so a failure names
 * its case.
 */
#include "activity/hook_event.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(HookEventParse, DocumentedPayloads) {
  // Keys the parser does not know (transcript_path, cwd, tool_use_id) are carried along only to
  // show they are ignored.
  auto pre = parse_hook_event(
      R"({"session_id":"abc","transcript_path":"/t/abc.jsonl","cwd":"/p",)"
      R"("permission_mode":"default","hook_event_name":"PreToolUse",)"
      R"("tool_name":"Bash","tool_input":{"command":"ls"},"tool_use_id":"t1"})");
  ASSERT_TRUE(pre.ok()) << pre.error().message;
  EXPECT_EQ(pre->name, "PreToolUse");
  EXPECT_EQ(pre->session_id, "abc");
  EXPECT_EQ(pre->tool_name, "Bash");
  EXPECT_FALSE(pre->message);

  auto note = parse_hook_event(
      R"({"session_id":"abc","hook_event_name":"Notification",)"
      R"("message":"Claude needs your permission to use Bash",)"
      R"("notification_type":"permission_prompt","title":"t"})");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->notification_type, "permission_prompt");
  EXPECT_EQ(note->message, "Claude needs your permission to use Bash");

  // A session_id of 7 checks that a non-string value is treated as absent, not as an error.
  auto end = parse_hook_event(
      R"({"hook_event_name":"SessionEnd","reason":"clear","session_id":7})");
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->reason, "clear");
  EXPECT_EQ(end->session_id, "");  // not a string: as if absent
}

TEST(HookEventParse, ToolSubjectsAndErrors) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> subject;
    std::optional<std::string> error;
  };
  // Builds a PreToolUse payload around a tool name and a raw JSON tool_input, so each case shows
  // only what varies.
  auto tool = [](const std::string& name, const std::string& input) {
    return R"({"hook_event_name":"PreToolUse","session_id":"s","tool_name":")" +
           name + R"(","tool_input":)" + input + "}";
  };
  // The command case shows a line feed turned into a space, and the case with a string tool_input
  // shows that only an object is searched.
  const std::vector<Case> cases = {
      {"the questions of AskUserQuestion",
       tool("AskUserQuestion",
            R"({"questions":[{"question":"Which colour?","header":"Colour","options":[{"label":"Red"}]},)"
            R"({"question":"How many?"}]})"),
       "Which colour? / How many?", std::nullopt},
      {"questions without text",
       tool("AskUserQuestion", R"({"questions":[{"header":"x"}]})"),
       std::nullopt, std::nullopt},
      {"the plan's first line, without its heading marks",
       tool("ExitPlanMode", R"({"plan":"\n\n## Tidy the build  \n1. Remove dead targets"})"),
       "Tidy the build", std::nullopt},
      {"a plan that is not text",
       tool("ExitPlanMode", R"({"plan":7})"), std::nullopt, std::nullopt},
      {"a command", tool("Bash", R"({"command":"rm -rf build\nls","description":"clean"})"),
       "rm -rf build ls", std::nullopt},
      {"a file", tool("Edit", R"({"file_path":"/p/a.cpp","old_string":"x"})"),
       "/p/a.cpp", std::nullopt},
      {"an address", tool("WebFetch", R"({"url":"https://example.org/","prompt":"sum"})"),
       "https://example.org/", std::nullopt},
      {"nothing telling", tool("TodoWrite", R"({"todos":[]})"), std::nullopt,
       std::nullopt},
      {"tool_input that is not an object", tool("Bash", R"("ls")"),
       std::nullopt, std::nullopt},
      {"StopFailure's error and details",
       R"({"hook_event_name":"StopFailure","error":"rate_limit","error_details":"429 Concurrency limit exceeded"})",
       std::nullopt, "rate_limit: 429 Concurrency limit exceeded"},
      {"StopFailure's error alone",
       R"({"hook_event_name":"StopFailure","error":"server_error"})",
       std::nullopt, "server_error"},
      {"StopFailure's error as an object",
       R"({"hook_event_name":"StopFailure","error":{"type":"overloaded_error","message":"Overloaded"}})",
       std::nullopt, "Overloaded"},
      {"StopFailure without an error",
       R"({"hook_event_name":"StopFailure"})", std::nullopt, std::nullopt},
      {"an error on another event is not read",
       R"({"hook_event_name":"Stop","error":"x"})", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_hook_event(c.payload);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->tool_subject, c.subject);
    EXPECT_EQ(parsed->error, c.error);
  }
}

TEST(HookEventParse, RefusesWhatIsNotAnEvent) {
  struct Case {
    std::string payload;
    const char* error;
  };
  // Cases in order: empty, cut short, text after the object, a 0xFF byte that cannot be UTF-8,
  // nesting deeper than the parser allows, a top-level array or string, and a name that is
  // missing, empty or not a string.
  const Case cases[] = {
      {"", "not JSON"},
      {"{", "not JSON"},
      {"{\"hook_event_name\":\"Stop\"} trailing", "not JSON"},
      {"{\"hook_event_name\":\"\xff\"}", "not JSON"},
      {std::string(5000, '[') + std::string(5000, ']'), "not JSON"},
      {"[1,2]", "not a JSON object"},
      {"\"Stop\"", "not a JSON object"},
      {"{}", "no hook_event_name"},
      {R"({"hook_event_name":""})", "no hook_event_name"},
      {R"({"hook_event_name":["Stop"]})", "no hook_event_name"},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters go into the trace, since one payload is 10000 characters long.
    SCOPED_TRACE(c.payload.substr(0, 40));
    auto parsed = parse_hook_event(c.payload);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

TEST(HookEventParse, DetailsAreOneShortLineKeptAsData) {
  // Markup stays as it is (the pages escape it); line feeds and other
  // control characters become spaces; long texts are cut at a character
  // boundary.
  auto html = parse_hook_event(
      R"({"hook_event_name":"Notification","message":"<img src=x onerror=alert(1)>\nrun\t'rm -rf /'?"})");
  ASSERT_TRUE(html.ok());
  // Markup and quotes are kept as data; only the line feed and the tab become spaces.
  EXPECT_EQ(html->message, "<img src=x onerror=alert(1)> run 'rm -rf /'?");

  std::string long_text;
  // 150 characters of two bytes make 300 bytes; byte 200 is a lead byte, so the cut falls exactly
  // at the limit.
  for (int i = 0; i < 150; ++i) long_text += "\u00e9";  // two bytes each
  auto cut = parse_hook_event(
      R"({"hook_event_name":"Notification","message":")" + long_text + "\"}");
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->message, long_text.substr(0, kHookDetailMaxBytes));

  // The leading "x" shifts every character by one byte, putting byte 200 inside a character, so
  // the cut steps back to 199 bytes.
  std::string odd = "x" + long_text;  // the cut falls inside a character
  auto cut_odd = parse_hook_event(
      R"({"hook_event_name":"Notification","message":")" + odd + "\"}");
  ASSERT_TRUE(cut_odd.ok());
  EXPECT_EQ(cut_odd->message, odd.substr(0, kHookDetailMaxBytes - 1));
}

}  // namespace
}  // namespace vorda
