#include "activity/hook_event.h"

#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(HookEventParse, DocumentedPayloads) {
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

  auto end = parse_hook_event(
      R"({"hook_event_name":"SessionEnd","reason":"clear","session_id":7})");
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->reason, "clear");
  EXPECT_EQ(end->session_id, "");  // not a string: as if absent
}

TEST(HookEventParse, RefusesWhatIsNotAnEvent) {
  struct Case {
    std::string payload;
    const char* error;
  };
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
  EXPECT_EQ(html->message, "<img src=x onerror=alert(1)> run 'rm -rf /'?");

  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += "\u00e9";  // two bytes each
  auto cut = parse_hook_event(
      R"({"hook_event_name":"Notification","message":")" + long_text + "\"}");
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->message, long_text.substr(0, kHookDetailMaxBytes));

  std::string odd = "x" + long_text;  // the cut falls inside a character
  auto cut_odd = parse_hook_event(
      R"({"hook_event_name":"Notification","message":")" + odd + "\"}");
  ASSERT_TRUE(cut_odd.ok());
  EXPECT_EQ(cut_odd->message, odd.substr(0, kHookDetailMaxBytes - 1));
}

}  // namespace
}  // namespace vorda
