/*
 * Tests the transcript listings against a ScopedHome fixture, which writes transcript files under
 * a temporary home and sets their modification times. They cover the fields of one thread,
 * selection by cutoff, entrypoint and file name, titles, prompt and reply previews, sub-agent
 * files and filtering by session owner. They also cover the editor chat listing and finding a new
 * transcript after a snapshot. Each case that needs different files uses a fresh ScopedHome, so no
 * case sees another's files.
 */
#include "transcripts/threads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;
using transcript_testing::in_quotes;
using transcript_testing::record;

const std::string kThreadDots = "\xE2\x80\xA6";

// One record per line, as the scanner reads the files.
std::string line(const std::string& json) { return json + "\n"; }

TEST(ListThreads, FieldsOfOneThread) {
  ScopedHome home;
  // The turn count of 6 is the two user and four assistant records; the title records do not
  // count. The unparsable line does not stop the thread from being listed, and the tool result is
  // a turn but not a prompt.
  home.write("rc1",
             line(R"({"type":"queue-operation","source":"phone","entrypoint":"sdk-cli"})") +
                 "not json\n" +
                 line(R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ran ok"}]}})") +
                 line(R"({"type":"ai-title","title":"First title"})") +
                 line(R"({"type":"ai-title","title":"Second"})") +
                 line(R"({"type":"user","message":{"content":"question"}})") +
                 line(R"({"type":"assistant","message":{"content":"first answer"}})") +
                 line(R"({"type":"assistant","message":{"content":[{"type":"thinking"}]}})") +
                 line(R"({"type":"assistant","message":{"content":"\nlast answer"}})") +
                 line(R"({"type":"assistant","message":{"content":[]}})"));
  // modified_at is derived from this mtime in whole seconds with a "Z" suffix.
  home.set_mtime("rc1", 1777284930);
  auto threads = list_threads(0);
  ASSERT_TRUE(threads.ok());
  ASSERT_EQ(threads->size(), 1u);
  const ThreadInfo& t = threads->front();
  EXPECT_EQ(t.uuid, "rc1");
  EXPECT_EQ(t.modified_at, "2026-04-27T10:15:30Z");
  EXPECT_EQ(t.source, "phone");
  EXPECT_EQ(t.entrypoint, "sdk-cli");
  EXPECT_EQ(t.title, "Second");
  // The tool result before it is not a prompt.
  EXPECT_EQ(t.preview, "question");
  // The leading newline is dropped, and the last record's empty content leaves this reply in
  // place.
  EXPECT_EQ(t.latest_assistant, "last answer");
  EXPECT_EQ(t.cse_id, std::nullopt);
  EXPECT_EQ(t.turn_count, 6u);
  // Keys come out in sorted order; absent optionals appear as null and usage is all zero, because
  // no record carries usage.
  EXPECT_EQ(thread_info_to_json(t).dump(),
            R"({"cse_id":null,"entrypoint":"sdk-cli","latest_assistant":"last answer",)"
            R"("modified_at":"2026-04-27T10:15:30Z","preview":"question",)"
            R"("source":"phone","title":"Second","turn_count":6,)"
            R"("usage":{"cache_read_tokens":0,"compactions":0,"context_tokens":0,)"
            R"("context_window":200000,"input_tokens":0,"model":null,"output_tokens":0,)"
            R"("subagents":{"cache_read_tokens":0,"input_tokens":0,"output_tokens":0,)"
            R"("turns":0},"turns":0},"uuid":"rc1"})");
}

TEST(ListThreads, SelectionAndOrder) {
  ScopedHome home;
  const std::string rc = line(R"({"entrypoint":"sdk-cli","type":"user","message":{"content":"hi"}})");
  home.write("old", rc);
  // With cutoff 1000, "at" is kept although it is nearly a second past 1000, because only whole
  // seconds are compared. "cli" and "vscode" fail the entrypoint check, and "later-ep" is kept
  // because its first entrypoint is "sdk-cli".
  home.set_mtime("old", 999);  // one second before the cutoff
  home.write("at", rc);
  home.set_mtime("at", 1000, 999999999);  // exactly the cutoff second
  home.write("newer", rc);
  home.set_mtime("newer", 2000);
  home.write("cli", line(R"({"entrypoint":"cli","type":"user"})"));
  home.set_mtime("cli", 3000);
  home.write("vscode", line(R"({"entrypoint":"claude-vscode"})"));
  home.set_mtime("vscode", 3000);
  home.write("later-ep", line(R"({"type":"user"})") + line(R"({"entrypoint":"sdk-cli"})") +
                             line(R"({"entrypoint":"cli"})"));
  home.set_mtime("later-ep", 1500);
  // Although it is newer than the cutoff and names "sdk-cli", this file is absent from the
  // expected list, so a line with an invalid UTF-8 byte drops the whole transcript.
  home.write("badutf", rc + "\xFF\n");
  home.set_mtime("badutf", 2500);
  // A subdirectory, a file with another extension and a file with no name before the extension are
  // not transcripts.
  transcript_testing::fs::create_directories(home.projects() / "sub");
  std::ofstream(home.projects() / "notes.txt") << rc;
  std::ofstream(home.projects() / ".jsonl") << rc;

  auto threads = list_threads(1000);
  ASSERT_TRUE(threads.ok());
  std::vector<std::string> uuids;
  for (const ThreadInfo& t : *threads) uuids.push_back(t.uuid);
  // The expected order is newest first: 2000, 1500, 1000.
  EXPECT_EQ(uuids, (std::vector<std::string>{"newer", "later-ep", "at"}));
}

TEST(ListThreads, MissingDirectoryIsEmptyAndNoHomeIsAnError) {
  ScopedHome home;
  transcript_testing::fs::remove_all(home.projects());
  auto none = list_threads(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(list_vscode_transcripts()->empty());
  std::string keep = std::getenv("HOME");
  ::unsetenv("HOME");
  // The results are kept and checked only after HOME is restored, because a failing ASSERT returns
  // early and would leave HOME unset for later tests.
  auto err = list_threads(0);
  EXPECT_TRUE(snapshot_transcripts().empty());
  ::setenv("HOME", keep.c_str(), 1);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "HOME not set");
}

// On an error, this records the failure and returns an empty list, so the caller's comparison
// still runs and reports.
std::vector<std::string> listed_uuids(
    const Result<std::vector<ThreadInfo>>& threads) {
  std::vector<std::string> uuids;
  EXPECT_TRUE(threads.ok());
  if (!threads.ok()) return uuids;
  for (const ThreadInfo& t : *threads) uuids.push_back(t.uuid);
  return uuids;
}

// A remote-control marker that is neither a prompt nor a reply, so it adds no turn and no preview.
const std::string kRemoteControl =
    line(R"({"type":"permission-mode","entrypoint":"sdk-cli"})");

TEST(ListThreads, TitleIsTheNewestSummaryOrAiTitle) {
  const std::string prompt = record("user", R"("hi")");
  auto summary = [](const std::string& text) {
    return line(R"({"type":"summary","summary":)" + in_quotes(text) +
                R"(,"leafUuid":"l-1"})");
  };
  auto ai_title = [](const std::string& text) {
    return line(R"({"type":"ai-title","aiTitle":)" + in_quotes(text) +
                R"(,"sessionId":"s-1"})");
  };
  struct Case {
    const char* what;
    std::string records;
    std::optional<std::string> title;
  };
  // In the last case, an aiTitle of 7 is not a string and the spaces-only summary is blank, so
  // both leave the earlier title.
  const Case cases[] = {
      {"none", prompt, std::nullopt},
      {"a summary", summary("Fix the parser") + prompt, "Fix the parser"},
      {"an ai-title", prompt + ai_title("Parser race"), "Parser race"},
      {"an ai-title as earlier versions wrote it",
       prompt + line(R"({"type":"ai-title","title":"Old style"})"), "Old style"},
      {"a later ai-title replaces a summary",
       summary("First") + prompt + ai_title("Second"), "Second"},
      {"a later summary replaces an ai-title",
       ai_title("First") + prompt + summary("Second"), "Second"},
      {"blank and non-text titles are passed over",
       summary("Kept") + prompt + summary(" \n ") +
           line(R"({"type":"ai-title","aiTitle":7})"),
       "Kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    home.write("t", kRemoteControl + c.records);
    auto threads = list_threads(0);
    ASSERT_TRUE(threads.ok());
    ASSERT_EQ(threads->size(), 1u);
    EXPECT_EQ(threads->front().title, c.title);
  }
}

// What the assistant's CLI records under the user and assistant types
// besides prompts and replies.
TEST(ListThreads, PreviewsShowPromptsAndRepliesOnly) {
  // User records that are not prompts: tool results, meta and command records, interruptions, a
  // compaction summary, sub-agent turns, an image only and blank text. None may become the
  // preview.
  const std::string bookkeeping =
      record("user", R"([{"type":"tool_result","tool_use_id":"t1","content":"ran ok"}])") +
      record("user", R"("Caveat: The messages below were generated by the user while running local commands.")",
             R"(,"isMeta":true)") +
      record("user", R"("<command-name>/clear</command-name>\n<command-message>clear</command-message>\n<command-args></command-args>")") +
      record("user", R"("  <local-command-stdout>Cleared</local-command-stdout>")") +
      record("user", R"([{"type":"text","text":"[Request interrupted by user]"}])") +
      record("user", R"("[Request interrupted by user for tool use]")") +
      record("user", R"("This session is being continued from a previous conversation.")",
             R"(,"isCompactSummary":true)") +
      record("user", R"("Find the failing test")", R"(,"isSidechain":true)") +
      record("user", R"("Find the failing test")", R"(,"agentId":"a1")") +
      record("user", R"([{"type":"image","source":{"type":"base64","data":"AAAA"}}])") +
      record("user", R"(" \n ")");
  // Assistant records that are not replies: a tool use, thinking, a synthetic message and
  // sub-agent answers. None may become latest_assistant.
  const std::string non_replies =
      record("assistant", R"([{"type":"tool_use","id":"t2","name":"Bash","input":{}}])") +
      record("assistant", R"([{"type":"thinking","thinking":"hmm","signature":"x"}])") +
      line(R"({"type":"assistant","message":{"model":"<synthetic>","content":[{"type":"text","text":"No response requested."}]}})") +
      record("assistant", R"([{"type":"text","text":"sub-agent answer"}])", R"(,"isSidechain":true)") +
      record("assistant", R"([{"type":"text","text":"sub-agent answer"}])", R"(,"agentId":"a1")");
  struct Case {
    const char* what;
    std::string records;
    std::optional<std::string> preview, latest_assistant;
  };
  // The second case takes the text part of a mixed image-and-text prompt and ignores the later
  // prompt. The third shows only the first line of the newest reply.
  const Case cases[] = {
      {"bookkeeping only", bookkeeping + non_replies, std::nullopt, std::nullopt},
      {"the first prompt after the bookkeeping",
       bookkeeping +
           record("user", R"([{"type":"image","source":{}},{"type":"text","text":"look at this"}])") +
           record("user", R"("later prompt")") + bookkeeping,
       "look at this", std::nullopt},
      {"the last reply before the non-replies",
       record("assistant", R"([{"type":"text","text":"older reply"}])") +
           record("assistant", R"("\nnewest reply\nsecond line")") + non_replies,
       std::nullopt, "newest reply"},
      {"a reply split over records shows its last text",
       line(R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"part one"}]}})") +
           line(R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","name":"Read","input":{}}]}})") +
           line(R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"part two"}]}})"),
       std::nullopt, "part two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    home.write("p", kRemoteControl + c.records);
    auto threads = list_threads(0);
    ASSERT_TRUE(threads.ok());
    ASSERT_EQ(threads->size(), 1u);
    EXPECT_EQ(threads->front().preview, c.preview);
    EXPECT_EQ(threads->front().latest_assistant, c.latest_assistant);
  }
}

// "agent-a1b2" is dropped by its name; "by-agent-id" and "sidechain-only" are dropped after their
// scan. In "main", sidechain records supply no preview or reply but still count as turns: five
// records, five turns.
TEST(ListThreads, SubAgentFilesAreNeverThreads) {
  ScopedHome home;
  // Newer assistants: a file of its own per sub-agent; its records carry
  // the same entrypoint as the thread that started it.
  home.write("agent-a1b2",
             record("user", R"("Find the bug")", R"(,"entrypoint":"sdk-cli","isSidechain":true,"agentId":"a1b2")") +
                 record("assistant", R"("Found it")", R"(,"isSidechain":true,"agentId":"a1b2")"));
  home.write("by-agent-id",
             record("user", R"("Find the bug")", R"(,"entrypoint":"sdk-cli","agentId":"c3")"));
  home.write("sidechain-only",
             record("user", R"("Find the bug")", R"(,"entrypoint":"sdk-cli","isSidechain":true)") +
                 record("assistant", R"("Found it")", R"(,"isSidechain":true)"));
  // Older assistants write sub-agent turns into the thread's own file,
  // even before its first prompt (a sub-agent warming up).
  home.write("main",
             kRemoteControl +
                 record("user", R"("Warmup")", R"(,"isSidechain":true)") +
                 record("assistant", R"("Ready")", R"(,"isSidechain":true)") +
                 record("user", R"("the real question")") +
                 record("assistant", R"("the real answer")") +
                 record("assistant", R"("sub-agent aside")", R"(,"isSidechain":true)"));
  auto threads = list_threads(0);
  ASSERT_EQ(listed_uuids(threads), std::vector<std::string>{"main"});
  const ThreadInfo& t = threads->front();
  EXPECT_EQ(t.preview, "the real question");
  EXPECT_EQ(t.latest_assistant, "the real answer");
  EXPECT_EQ(t.turn_count, 5u);  // records, sidechains included, as before
}

// A thread whose assistant runs in another session's pane is that
// session's; a thread nobody is known to write is everybody's.
TEST(ListThreads, ThreadsOwnedByAnotherSessionAreLeftOut) {
  ScopedHome home;
  const std::string rc = kRemoteControl + record("user", R"("hi")");
  const std::pair<const char*, long> files[] = {
      {"mine", 3000}, {"theirs", 2000}, {"unknown", 1000}};
  for (const auto& [uuid, mtime] : files) {
    home.write(uuid, rc);
    home.set_mtime(uuid, mtime);
  }
  // The owner entry "deleted" has no file and changes nothing. An empty map lists all three files
  // for every session, newest first.
  const ThreadOwnerMap owners = {{"mine", "vorda-a"},
                                 {"theirs", "vorda-b"},
                                 {"deleted", "vorda-a"}};
  struct Case {
    const char* session;
    std::vector<std::string> uuids;
  };
  const Case cases[] = {
      {"vorda-a", {"mine", "unknown"}},
      {"vorda-b", {"theirs", "unknown"}},
      {"vorda-c", {"unknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(listed_uuids(list_threads(0, c.session, owners)), c.uuids);
    EXPECT_EQ(listed_uuids(list_threads(0, c.session, ThreadOwnerMap{})),
              (std::vector<std::string>{"mine", "theirs", "unknown"}));
  }
  // The same through the map the watchdog fills.
  clear_thread_owners();
  EXPECT_EQ(listed_uuids(list_session_threads(0, "vorda-c")),
            (std::vector<std::string>{"mine", "theirs", "unknown"}));
  record_thread_owners(owners);
  EXPECT_EQ(listed_uuids(list_session_threads(0, "vorda-c")),
            std::vector<std::string>{"unknown"});
  EXPECT_EQ(listed_uuids(list_session_threads(0, "vorda-a")),
            (std::vector<std::string>{"mine", "unknown"}));
  clear_thread_owners();
}

TEST(ListVscodeTranscripts, FieldsAndOrder) {
  ScopedHome home;
  // cwd comes from the first record even though it is not the editor record, and the non-string
  // permissionMode 7 is passed over, so "plan" is taken. The summary is not a turn, which gives a
  // count of 3.
  home.write("a", line(R"({"type":"summary","cwd":"/work","permissionMode":7})") +
                      line(R"({"type":"user","entrypoint":"claude-vscode","sessionId":"s-a","permissionMode":"plan","message":{"content":"  fix the build"}})") +
                      line(R"({"type":"assistant","cwd":"/other","message":{"content":"ok"}})") +
                      line(R"({"type":"user","message":{"content":"second"}})"));
  home.set_mtime("a", 2000);
  home.write("b", line(R"({"entrypoint":"claude-vscode","type":"user","message":{"content":[{"type":"image"}]}})"));
  home.set_mtime("b", 3000);
  // This "sdk-cli" file is not listed, and "b", being newer, comes first.
  home.write("c", line(R"({"entrypoint":"sdk-cli","type":"user"})"));
  auto list = list_vscode_transcripts();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].path, home.transcript("b").string());
  EXPECT_EQ((*list)[0].first_user, std::nullopt);
  EXPECT_EQ((*list)[0].turn_count, 1u);
  const VscodeTranscript& a = (*list)[1];
  EXPECT_EQ(a.session_id, "s-a");
  EXPECT_EQ(a.cwd, "/work");
  EXPECT_EQ(a.permission_mode, "plan");
  EXPECT_EQ(a.first_user, "  fix the build");
  EXPECT_EQ(a.turn_count, 3u);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(a.mtime), 2000);
}

TEST(TranscriptBinding, SnapshotAndNewest) {
  ScopedHome home;
  // Empty files still count as transcripts for the snapshot.
  home.write("before", "");
  TranscriptSnapshot snap = snapshot_transcripts();
  EXPECT_EQ(snap, (TranscriptSnapshot{"before"}));
  EXPECT_EQ(find_new_transcript(snap), std::nullopt);

  home.write("x", "");
  home.set_mtime("x", 1000);
  home.write("y", "");
  // "x" and "y" share a second, and "y" is 5 ns newer, so it wins. "before" is the newest file but
  // is in the snapshot, and "z" is older than both.
  home.set_mtime("y", 1000, 5);
  home.write("z", "");
  home.set_mtime("z", 900);
  home.set_mtime("before", 5000);
  EXPECT_EQ(find_new_transcript(snap), "y");
  // With "y" also in the snapshot, the next newest unlisted file is "x".
  EXPECT_EQ(find_new_transcript(std::vector<std::string>{"before", "y"}), "x");
  EXPECT_EQ(find_new_transcript(snapshot_transcripts()), std::nullopt);

  // Once the directory is gone, both the search and the snapshot come back empty.
  transcript_testing::fs::remove_all(home.projects());
  EXPECT_EQ(find_new_transcript(TranscriptSnapshot{}), std::nullopt);
  EXPECT_TRUE(snapshot_transcripts().empty());
}

}  // namespace
}  // namespace vorda
