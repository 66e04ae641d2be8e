#include "transcripts/threads.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

const std::string kDots = "\xE2\x80\xA6";

std::string line(const std::string& json) { return json + "\n"; }

TEST(ListThreads, FieldsOfOneThread) {
  ScopedHome home;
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
  home.set_mtime("rc1", 1777284930);
  auto threads = list_threads(0);
  ASSERT_TRUE(threads.ok());
  ASSERT_EQ(threads->size(), 1u);
  const ThreadInfo& t = threads->front();
  EXPECT_EQ(t.uuid, "rc1");
  EXPECT_EQ(t.modified_at, "2026-04-27T10:15:30Z");
  EXPECT_EQ(t.source, "phone");
  EXPECT_EQ(t.entrypoint, "sdk-cli");
  EXPECT_EQ(t.title, "First title");
  EXPECT_EQ(t.preview, "[tool_result] ran ok");
  EXPECT_EQ(t.latest_assistant, "last answer");
  EXPECT_EQ(t.cse_id, std::nullopt);
  EXPECT_EQ(t.turn_count, 6u);
  EXPECT_EQ(thread_info_to_json(t).dump(),
            R"({"cse_id":null,"entrypoint":"sdk-cli","latest_assistant":"last answer",)"
            R"("modified_at":"2026-04-27T10:15:30Z","preview":"[tool_result] ran ok",)"
            R"("source":"phone","title":"First title","turn_count":6,"uuid":"rc1"})");
}

TEST(ListThreads, SelectionAndOrder) {
  ScopedHome home;
  const std::string rc = line(R"({"entrypoint":"sdk-cli","type":"user","message":{"content":"hi"}})");
  home.write("old", rc);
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
  home.write("badutf", rc + "\xFF\n");
  home.set_mtime("badutf", 2500);
  transcript_testing::fs::create_directories(home.projects() / "sub");
  std::ofstream(home.projects() / "notes.txt") << rc;
  std::ofstream(home.projects() / ".jsonl") << rc;

  auto threads = list_threads(1000);
  ASSERT_TRUE(threads.ok());
  std::vector<std::string> uuids;
  for (const ThreadInfo& t : *threads) uuids.push_back(t.uuid);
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
  auto err = list_threads(0);
  EXPECT_TRUE(snapshot_transcripts().empty());
  ::setenv("HOME", keep.c_str(), 1);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "HOME not set");
}

TEST(ListVscodeTranscripts, FieldsAndOrder) {
  ScopedHome home;
  home.write("a", line(R"({"type":"summary","cwd":"/work","permissionMode":7})") +
                      line(R"({"type":"user","entrypoint":"claude-vscode","sessionId":"s-a","permissionMode":"plan","message":{"content":"  fix the build"}})") +
                      line(R"({"type":"assistant","cwd":"/other","message":{"content":"ok"}})") +
                      line(R"({"type":"user","message":{"content":"second"}})"));
  home.set_mtime("a", 2000);
  home.write("b", line(R"({"entrypoint":"claude-vscode","type":"user","message":{"content":[{"type":"image"}]}})"));
  home.set_mtime("b", 3000);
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
  home.write("before", "");
  TranscriptSnapshot snap = snapshot_transcripts();
  EXPECT_EQ(snap, (TranscriptSnapshot{"before"}));
  EXPECT_EQ(find_new_transcript(snap), std::nullopt);

  home.write("x", "");
  home.set_mtime("x", 1000);
  home.write("y", "");
  home.set_mtime("y", 1000, 5);
  home.write("z", "");
  home.set_mtime("z", 900);
  home.set_mtime("before", 5000);
  EXPECT_EQ(find_new_transcript(snap), "y");
  EXPECT_EQ(find_new_transcript(std::vector<std::string>{"before", "y"}), "x");
  EXPECT_EQ(find_new_transcript(snapshot_transcripts()), std::nullopt);

  transcript_testing::fs::remove_all(home.projects());
  EXPECT_EQ(find_new_transcript(TranscriptSnapshot{}), std::nullopt);
  EXPECT_TRUE(snapshot_transcripts().empty());
}

}  // namespace
}  // namespace vorda
