/*
 * Checks the record classification table and the text parsers behind it (task notifications,
 * launch answers, api error lines), then writes whole transcripts into a scoped home and reads
 * them back as turns. The classification cases hand RecordFacts straight to classify_record. The
 * turn cases serialize JSON records one per line through parse_transcript, so they also cover how
 * the reader places queued prompts, merges a delivered notification with its queue entry and folds
 * repeated api errors. The title test reads through load_conversation_shared and clears the turn
 * cache before and after, so no other test's cached conversation can change its result.
 */
#include "transcripts/record_kind.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_reader.h"
#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_builder.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

// Fields left out of a designated initializer keep their defaults (empty views, false flags), so
// each case sets only what its decision depends on. Each case carries a name so a failing row can
// be told apart.
TEST(ClassifyRecord, Table) {
  struct Case {
    const char* name;
    RecordFacts facts;
    RecordKind want;
  };
  // A notification with only an id and a status is still recognised. The same text is reused below
  // as enqueued content to show that it is classified as a notification rather than a queued
  // prompt.
  const std::string notification =
      "<task-notification>\n<task-id>a1</task-id>\n<status>completed</status>\n"
      "</task-notification>";
  // The cases come in near-miss pairs. A prompt opening with a bracket is not an interrupt note;
  // the note padded with blanks and a line feed still is one; the note followed by more words is a
  // prompt. A user record with no single text stays a prompt, a blank enqueue is skipped, and a
  // local_command whose text has neither command tag is skipped.
  const Case cases[] = {
      {"typed prompt", {.type = "user", .text = "fix the build"}, RecordKind::prompt},
      {"prompt of several blocks", {.type = "user"}, RecordKind::prompt},
      {"prompt that opens with a bracket", {.type = "user", .text = "[x] done?"},
       RecordKind::prompt},
      {"meta", {.type = "user", .text = "Caveat", .is_meta = true}, RecordKind::skip},
      {"compaction summary", {.type = "user", .text = "so far", .is_compact_summary = true},
       RecordKind::compact_summary},
      {"tool results", {.type = "user", .only_tool_results = true}, RecordKind::tool_result},
      {"slash command",
       {.type = "user", .text = "<command-name>/effort</command-name><command-args>high</command-args>"},
       RecordKind::slash_command},
      {"command output",
       {.type = "user", .text = "<local-command-stdout>ok</local-command-stdout>"},
       RecordKind::command_output},
      {"interrupt", {.type = "user", .text = "[Request interrupted by user]"},
       RecordKind::interrupt_note},
      {"interrupt for tool use",
       {.type = "user", .text = "  [Request interrupted by user for tool use]\n"},
       RecordKind::interrupt_note},
      {"a prompt quoting the note",
       {.type = "user", .text = "[Request interrupted by user] why did this appear?\nsee"},
       RecordKind::prompt},
      {"task notification", {.type = "user", .text = notification},
       RecordKind::task_notification},
      {"reply", {.type = "assistant"}, RecordKind::answer},
      {"synthetic reply", {.type = "assistant", .model = "<synthetic>"}, RecordKind::skip},
      {"queued prompt", {.type = "queue-operation", .operation = "enqueue", .text = "and test"},
       RecordKind::queued_prompt},
      {"queued notification",
       {.type = "queue-operation", .operation = "enqueue", .text = notification},
       RecordKind::task_notification},
      {"blank enqueue", {.type = "queue-operation", .operation = "enqueue", .text = " "},
       RecordKind::skip},
      {"dequeue", {.type = "queue-operation", .operation = "dequeue"},
       RecordKind::queue_delivered},
      {"popAll", {.type = "queue-operation", .operation = "popAll"},
       RecordKind::withdrawn_prompts},
      {"remove", {.type = "queue-operation", .operation = "remove"},
       RecordKind::queue_delivered},
      {"local /model",
       {.type = "system", .subtype = "local_command",
        .text = "<command-name>/model</command-name>\n<command-message>model</command-message>"},
       RecordKind::slash_command},
      {"local command output",
       {.type = "system", .subtype = "local_command",
        .text = "<local-command-stdout>Set model to opus</local-command-stdout>"},
       RecordKind::command_output},
      {"local command of another shape",
       {.type = "system", .subtype = "local_command", .text = "plain"},
       RecordKind::skip},
      {"api error", {.type = "system", .subtype = "api_error"}, RecordKind::api_error},
      {"compaction", {.type = "system", .subtype = "compact_boundary"},
       RecordKind::compact_boundary},
      {"other system record", {.type = "system", .subtype = "turn_duration"},
       RecordKind::skip},
      {"ai title", {.type = "ai-title"}, RecordKind::title},
      {"summary", {.type = "summary"}, RecordKind::title},
      {"file history", {.type = "file-history-snapshot"}, RecordKind::skip},
  };
  // The case name is streamed into the failure message, since the table otherwise gives no hint
  // which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_record(c.facts), c.want) << c.name;
  }
}

// The tool-use-id element is ignored, and text after the closing tag is dropped when a result
// element is present, as the trailing transcript line shows.
TEST(TaskNotification, ReadsItsParts) {
  auto n = task_notification(
      "<task-notification>\n<task-id>b7e2</task-id>\n<tool-use-id>toolu_9</tool-use-id>\n"
      "<status>failed</status>\n<summary>Agent \"Lint\" failed</summary>\n"
      "<result>line 1\nline 2</result>\n</task-notification>\nFull transcript: /tmp/x");
  // ASSERT stops the test before the optional is dereferenced if parsing failed.
  ASSERT_TRUE(n);
  EXPECT_EQ(n->task_id, "b7e2");
  EXPECT_EQ(n->status, "failed");
  EXPECT_EQ(n->summary, "Agent \"Lint\" failed");
  // The result element's content is kept as is, inner line feed included.
  EXPECT_EQ(n->output, "line 1\nline 2");
  // Without a result element, what follows the notification is its output.
  auto bare = task_notification(
      "<task-notification><task-id>c1</task-id><status>completed</status>"
      "</task-notification>\nthe output");
  // Here the output comes from the text after the closing tag: the line feed that separates it is
  // dropped, leaving "the output".
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->output, "the output");
  // A missing summary element gives an empty string, not a failure.
  EXPECT_EQ(bare->summary, "");
  // Text that opens with other words and never closes the tag is not a notification.
  EXPECT_FALSE(task_notification("hello <task-notification>"));
}

// An id counts only after the launch sentence. It runs up to the next blank, so "a4c1e9f2
// (internal …" gives "a4c1e9f2", and underscores and hyphens stay part of it. An agentId with no
// launch sentence, or the sentence with no agentId, gives nullopt.
TEST(LaunchedAgentId, Table) {
  struct Case {
    const char* text;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"Async agent launched successfully.\nagentId: a4c1e9f2 (internal ID - do not mention "
       "to user.)",
       "a4c1e9f2"},
      {"Async agent launched successfully. agentId: ab_c-1", "ab_c-1"},
      {"agentId: a1 but nothing was launched", std::nullopt},
      {"Async agent launched successfully.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(launched_agent_id(c.text), c.want) << c.text;
}

// Rows in order: a cause's code is shown alone; an error's nested error.error.message is prefixed
// with its status; a message that already starts with its status is not prefixed again; a message
// whose remainder is JSON is unpacked to its inner message ("529 Overloaded"); a code nested in
// error.cause is found; content is the fallback when both fields are empty; an unparsable cause
// with no content gives an empty line.
TEST(ApiErrorLine, Table) {
  struct Case {
    const char* cause;
    const char* error;
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {R"({"code":"FailedToOpenSocket","path":"https://api.anthropic.com/v1/messages"})", "",
       "", "FailedToOpenSocket"},
      {"", R"({"status":429,"error":{"type":"error","error":{"type":"rate_limit_error","message":"Concurrency limit exceeded"}}})",
       "", "429 Concurrency limit exceeded"},
      {R"({"status":429,"message":"429 Concurrency limit exceeded"})", "", "",
       "429 Concurrency limit exceeded"},
      {"", R"({"status":529,"message":"529 {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"})",
       "", "529 Overloaded"},
      {"", R"({"cause":{"code":"ECONNRESET"}})", "", "ECONNRESET"},
      {"", "", "Request failed", "Request failed"},
      {"not json", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_error_line(c.cause, c.error, c.content), c.want) << c.want;
  }
}

// ---- records read into turns ----

std::string line(const nlohmann::json& record) { return record.dump() + "\n"; }

// The content is a plain string, so the record's one text is the whole prompt.
nlohmann::json user_text(const std::string& text, const std::string& ts) {
  return {{"type", "user"},
          {"timestamp", ts},
          {"message", {{"role", "user"}, {"content", text}}}};
}
// A reply with a message id and a single text block.
nlohmann::json reply_text(const std::string& id, const std::string& text) {
  return {{"type", "assistant"},
          {"message",
           {{"id", id},
            {"role", "assistant"},
            {"content", {{{"type", "text"}, {"text", text}}}}}}};
}
// The content key is written only when non-empty, matching dequeue and popAll records that carry
// none.
nlohmann::json queue(const std::string& op, const std::string& content = "") {
  nlohmann::json r = {{"type", "queue-operation"}, {"operation", op}};
  if (!content.empty()) r["content"] = content;
  return r;
}
// The cause carries only a code, so the shown line is that code, as in the first api_error_line
// row.
nlohmann::json api_error(const std::string& code) {
  return {{"type", "system"},
          {"subtype", "api_error"},
          {"level", "error"},
          {"cause", {{"code", code}}},
          {"retryAttempt", 1}};
}

// What each turn is, in short: "<kind or role>:<first text>".
std::vector<std::string> shapes(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  for (const Turn& t : turns) {
    // turn_kind_name gives an empty name for ordinary turns, which are then labelled by role at
    // the push below.
    std::string kind(turn_kind_name(t.kind));
    // Only the first block is read; front() assumes every parsed turn has at least one block.
    const Block& b = t.blocks.front();
    // An api_error block shows its summary and a repeat count from full_length, e.g. three
    // identical errors give "FailedToOpenSocket x3". A notification block shows id and name, which
    // the expectations below read as the task id and its status ("bg1 completed").
    std::string text = b.kind == Block::Kind::api_error
                           ? b.summary + " x" + std::to_string(b.full_length)
                       : b.kind == Block::Kind::notification ? b.id + " " + b.name
                                                             : b.text;
    out.push_back((kind.empty() ? t.role : kind) + ":" + text);
  }
  return out;
}

// The table's expectations are written as shapes(): a kind or role, a colon and the first block's
// text.
TEST(RecordsInTurns, Table) {
  ScopedHome home;
  const std::string note =
      "<task-notification>\n<task-id>bg1</task-id>\n<status>completed</status>\n"
      "<summary>Agent finished</summary>\n<result>all good</result>\n</task-notification>";
  struct Case {
    const char* name;
    std::vector<nlohmann::json> records;
    std::vector<std::string> want;
  };
  // Queue rows: a delivered prompt appears only at its user record; an undelivered one appears as
  // queued where it was enqueued; popAll withdraws "second" and "third" but keeps "first", which
  // was already dequeued; after remove hands over "second", popAll pulls back "first" only.
  const Case cases[] = {
      {"a delivered queued prompt shows once, where it arrived",
       {user_text("build it", "t1"), queue("enqueue", "and test it"), reply_text("m1", "built"),
        queue("dequeue"), user_text("and test it", "t2"), reply_text("m2", "tested")},
       {"user:build it", "assistant:built", "user:and test it", "assistant:tested"}},
      {"a queued prompt not yet delivered shows where it was queued",
       {user_text("build it", "t1"), queue("enqueue", "and test it"), reply_text("m1", "busy")},
       {"user:build it", "queued:and test it", "assistant:busy"}},
      {"popAll withdraws what was still waiting, not what was taken",
       {user_text("go", "t1"), queue("enqueue", "first"), queue("dequeue"),
        queue("enqueue", "second"), queue("enqueue", "third"), queue("popAll"),
        reply_text("m1", "ok")},
       {"user:go", "queued:first", "assistant:ok"}},
      {"an entry handed over mid-turn (remove) stays, and is not pulled back",
       {queue("enqueue", "first"), queue("enqueue", "second"), queue("remove", "second"),
        queue("popAll")},
       {"queued:second"}},
      {"a task notification is a system note, never a prompt",
       {user_text("go", "t1"), user_text(note, "t2")},
       {"user:go", "notification:bg1 completed"}},
      {"a queued notification, then delivered, shows once",
       {queue("enqueue", note), reply_text("m1", "working"), user_text(note, "t2")},
       {"assistant:working", "notification:bg1 completed"}},
      {"local commands show as typed commands",
       {{{"type", "system"},
         {"subtype", "local_command"},
         {"content", "<command-name>/model</command-name>\n<command-message>model</command-message>\n<command-args></command-args>"}},
        {{"type", "system"},
         {"subtype", "local_command"},
         {"content", "<local-command-stdout>Set model to \u001b[1mopus\u001b[22m</local-command-stdout>"}},
        {{"type", "system"},
         {"subtype", "local_command"},
         {"content", "<local-command-stdout>  </local-command-stdout>"}}},
       {"command:/model", "command:Set model to opus"}},
      {"a run of one api error is one notice; another error or a turn starts a new one",
       {api_error("FailedToOpenSocket"), api_error("FailedToOpenSocket"),
        api_error("FailedToOpenSocket"), api_error("ECONNRESET"), reply_text("m1", "back"),
        api_error("ECONNRESET")},
       {"api_error:FailedToOpenSocket x3", "api_error:ECONNRESET x1", "assistant:back",
        "api_error:ECONNRESET x1"}},
  };
  for (const Case& c : cases) {
    std::string text;
    // Records are joined one JSON object per line, the form parse_transcript reads.
    for (const auto& r : c.records) text += line(r);
    auto turns = parse_transcript(home.write("records", text));
    ASSERT_TRUE(turns.ok()) << c.name;
    EXPECT_EQ(shapes(*turns), c.want) << c.name;
  }
}

// Pins the exact JSON tree of a notification turn: role system, a null source, and the task's
// fields in one notification block.
TEST(RecordsInTurns, NotificationBlockJson) {
  ScopedHome home;
  const std::string note =
      "<task-notification>\n<task-id>bg1</task-id>\n<status>completed</status>\n"
      "<summary>Agent finished</summary>\n<result>all good</result>\n</task-notification>";
  auto turns = parse_transcript(home.write("n", line(user_text(note, "t1"))));
  ASSERT_TRUE(turns.ok());
  ASSERT_EQ(turns->size(), 1u);
  const nlohmann::json want = {{"blocks",
                                {{{"kind", "notification"},
                                  {"output", "all good"},
                                  {"status", "completed"},
                                  {"summary", "Agent finished"},
                                  {"task_id", "bg1"}}}},
                               {"kind", "notification"},
                               {"role", "system"},
                               {"source", nullptr},
                               {"timestamp", "t1"}};
  EXPECT_EQ(turns_to_json(*turns), nlohmann::json::array({want}));
  // The text writer writes what the tree says.
  EXPECT_EQ(turns_json_text(*turns), turns_to_json(*turns).dump());
}

// A background Task call gets its agent id from the launch answer text; a Workflow call gets it
// from the result record's top-level toolUseResult.agentId.
TEST(RecordsInTurns, BackgroundAndWorkflowCallsGetTheirAgent) {
  ScopedHome home;
  auto call = [](const std::string& id, const std::string& tool) {
    return nlohmann::json{
        {"type", "assistant"},
        {"message",
         {{"id", "m-" + id},
          {"role", "assistant"},
          {"content",
           {{{"type", "tool_use"},
             {"id", id},
             {"name", tool},
             {"input", {{"prompt", "look"}, {"run_in_background", true}}}}}}}}};
  };
  auto result = [](const std::string& id, const std::string& text) {
    return nlohmann::json{
        {"type", "user"},
        {"message",
         {{"role", "user"},
          {"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text}}}}}}};
  };
  nlohmann::json workflow_result = result("toolu_w", "Workflow started");
  // toolUseResult sits beside message, not inside it.
  workflow_result["toolUseResult"] = {{"agentId", "wf-agent-1"}};
  const std::string text =
      line(call("toolu_bg", "Task")) +
      line(result("toolu_bg",
                  "Async agent launched successfully.\nagentId: a9d3 (internal ID)")) +
      line(call("toolu_w", "Workflow")) + line(workflow_result);
  auto turns = parse_transcript(home.write("bg", text));
  ASSERT_TRUE(turns.ok());
  // Each call and each result is its own turn, four in all; the fourth, the workflow's result, is
  // not checked.
  ASSERT_EQ(turns->size(), 4u);
  EXPECT_EQ((*turns)[0].blocks[0].agent_id, "a9d3");
  EXPECT_EQ((*turns)[1].blocks[0].agent_id, "a9d3");  // the launch answer says so too
  EXPECT_EQ((*turns)[2].blocks[0].agent_id, "wf-agent-1");
}

// The newest title wins: the later ai-title overrides the older summary, a blank ai-title is
// ignored, and title records never become turns, leaving one turn.
TEST(RecordsInTurns, TitleIsTheNewest) {
  ScopedHome home;
  const std::string text =
      line({{"type", "summary"}, {"summary", "Old summary"}, {"leafUuid", "x"}}) +
      line(user_text("hi", "t1")) +
      line({{"type", "ai-title"}, {"aiTitle", "Fix the upload"}, {"sessionId", "s"}}) +
      line({{"type", "ai-title"}, {"aiTitle", "  "}});
  home.write("titled", text);
  // Starts from an empty cache so a conversation cached by another test cannot be returned here.
  turn_cache_clear_for_tests();
  auto conv = load_conversation_shared("titled");
  ASSERT_TRUE(conv.ok());
  EXPECT_EQ((*conv)->title, "Fix the upload");
  EXPECT_EQ((*conv)->turns.size(), 1u);
  // Growth keeps the title read so far, and takes a newer one.
  home.append("titled", line({{"type", "summary"}, {"summary", "Upload fixed"}}));
  conv = load_conversation_shared("titled");
  ASSERT_TRUE(conv.ok());
  EXPECT_EQ((*conv)->title, "Upload fixed");
  // Leaves the cache empty for the tests that follow.
  turn_cache_clear_for_tests();
}

}  // namespace
}  // namespace vorda
