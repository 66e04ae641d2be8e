// Token usage counted with the turns: requests once however many records
// they take, compactions, sub-agents apart, missing fields as 0, the
// context window by model, and a transcript read on after an append
// counting as a whole reading of it does. Every transcript is counted by
// the three readers that count usage (the turn cache with and without
// sidechains, and the line scan of the watchdog and `status`), which must
// agree.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "transcripts/agent_turns.h"
#include "transcripts/subagent_files.h"
#include "transcripts/tail_preview.h"
#include "transcripts/threads.h"
#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_cache.h"
#include "transcripts/usage.h"

namespace vorda {
namespace {

using transcript_testing::ScopedHome;
namespace fs = std::filesystem;

std::string usage_json(long input, long creation, long read, long output) {
  return "{\"input_tokens\":" + std::to_string(input) +
         ",\"cache_creation_input_tokens\":" + std::to_string(creation) +
         ",\"cache_read_input_tokens\":" + std::to_string(read) +
         ",\"output_tokens\":" + std::to_string(output) +
         ",\"service_tier\":\"standard\",\"cache_creation\":{\"ephemeral_5m_input_tokens\":0}}";
}

// An assistant record of message `id` with the given usage object text
// (none when empty) and record fields `extra`.
std::string reply(const std::string& id, const std::string& usage,
                  const std::string& model = "claude-opus-4-5",
                  const std::string& extra = "") {
  std::string line = R"({"type":"assistant")" + extra +
                     R"(,"message":{"id":")" + id + R"(","model":")" + model +
                     R"(","role":"assistant","content":[{"type":"text","text":"answer )" + id +
                     "\"}]";
  if (!usage.empty()) line += ",\"usage\":" + usage;
  return line + "}}\n";
}

std::string prompt(const std::string& text, const std::string& extra = "") {
  return R"({"type":"user")" + extra + R"(,"message":{"role":"user","content":")" + text +
         "\"}}\n";
}

const std::string kBoundary =
    R"({"type":"system","subtype":"compact_boundary","content":"Conversation compacted"})"
    "\n";
const std::string kSummary =
    R"({"type":"user","isCompactSummary":true,"message":{"role":"user","content":"Summary of before"}})"
    "\n";

// The usage of transcript `uuid` by every reader; they must agree.
ThreadUsage counted(const ScopedHome& home, const std::string& uuid) {
  turn_cache_clear_for_tests();
  auto plain = load_conversation_shared(uuid);
  auto with_sidechains = load_conversation_shared(uuid, {.sidechains = true});
  EXPECT_TRUE(plain.ok() && with_sidechains.ok());
  if (!plain.ok() || !with_sidechains.ok()) return {};
  UsageCounter lines;
  count_usage_lines(home.transcript(uuid).string(), 0, lines);
  EXPECT_EQ((*plain)->usage, (*with_sidechains)->usage);
  EXPECT_EQ((*plain)->usage, lines.usage());
  return (*plain)->usage;
}

TEST(Usage, RequestsCountOnceAndACompactionResetsTheContext) {
  ScopedHome home;
  home.write("t",
             prompt("first") +
                 // One message written one content block per record: the
                 // last record's counts stand for it.
                 reply("msg_1", usage_json(10, 100, 1000, 1)) +
                 reply("msg_1", usage_json(10, 100, 1000, 50)) +
                 prompt("second") + reply("msg_2", usage_json(5, 0, 2000, 20)) +
                 // One compaction writes both records; it counts once.
                 kBoundary + kSummary + prompt("third") +
                 reply("msg_3", usage_json(300, 0, 0, 7), "claude-sonnet-4-5"));
  const ThreadUsage u = counted(home, "t");
  EXPECT_EQ(u.turns, 3u);
  EXPECT_EQ(u.compactions, 1u);
  EXPECT_EQ(u.input_tokens, 315u);
  EXPECT_EQ(u.output_tokens, 77u);
  EXPECT_EQ(u.cache_read_tokens, 3000u);
  EXPECT_EQ(u.context_tokens, 300u);
  EXPECT_EQ(u.model, "claude-sonnet-4-5");

  // Right after a compaction nothing of the context is known to be in use;
  // a summary without a boundary (older CLIs) is a compaction of its own.
  home.write("c", prompt("a") + reply("msg_1", usage_json(1, 2, 3, 4)) + kBoundary +
                      kSummary + prompt("b") + reply("msg_2", usage_json(1, 1, 1, 1)) +
                      kSummary);
  const ThreadUsage c = counted(home, "c");
  EXPECT_EQ(c.compactions, 2u);
  EXPECT_EQ(c.context_tokens, 0u);
  EXPECT_EQ(c.model, "claude-opus-4-5");
  EXPECT_EQ(usage_to_json(c).dump(),
            R"({"cache_read_tokens":4,"compactions":2,"context_tokens":0,)"
            R"("context_window":200000,"input_tokens":2,"model":"claude-opus-4-5",)"
            R"("output_tokens":5,"subagents":{"cache_read_tokens":0,"input_tokens":0,)"
            R"("output_tokens":0,"turns":0},"turns":2})");
}

TEST(Usage, SubAgentsCountApartFromTheMainChain) {
  ScopedHome home;
  // Parent first, as the CLI writes it: the turn reader then knows at once
  // that only the record's usage matters.
  const std::string side = R"(,"parentUuid":"p1","isSidechain":true)";
  home.write("s",
             prompt("go") + reply("msg_1", usage_json(100, 0, 5000, 10)) +
                 // An older CLI's sub-agent in the main file: its first
                 // prompt (no parent) and its requests, one split in two.
                 R"({"type":"user","isSidechain":true,"parentUuid":null,"message":{"role":"user","content":"job"}})"
                 "\n" +
                 reply("msg_s1", usage_json(1, 2, 3, 4), "claude-haiku-4-5", side) +
                 reply("msg_s1", usage_json(1, 2, 3, 40), "claude-haiku-4-5", side) +
                 reply("msg_s2", usage_json(7, 0, 0, 1), "claude-haiku-4-5",
                       R"(,"agentId":"a1")") +
                 // A sub-agent's compaction is not the thread's.
                 R"({"type":"system","subtype":"compact_boundary","isSidechain":true,"parentUuid":"p2"})"
                 "\n");
  const ThreadUsage u = counted(home, "s");
  EXPECT_EQ(u.turns, 1u);
  EXPECT_EQ(u.compactions, 0u);
  // The context is the main chain's, though a sub-agent asked last.
  EXPECT_EQ(u.context_tokens, 5100u);
  EXPECT_EQ(u.model, "claude-opus-4-5");
  EXPECT_EQ(u.input_tokens, 100u);
  EXPECT_EQ(u.subagents, (SubagentTokens{8, 41, 3, 2}));

  // A newer CLI's sub-agent file: all of it is the sub-agent's, also
  // records that do not say so.
  const fs::path agents = home.projects() / "s" / "subagents";
  fs::create_directories(agents);
  std::ofstream(agents / "agent-b2.jsonl")
      << reply("msg_f1", usage_json(1000, 0, 0, 100), "claude-haiku-4-5",
               R"(,"isSidechain":true,"agentId":"b2")")
      << reply("msg_f2", usage_json(1, 0, 10, 1), "claude-haiku-4-5");
  const ThreadUsage with_files =
      with_subagent_files(u, list_subagent_files(home.projects().string(), "s"));
  EXPECT_EQ(with_files.subagents, (SubagentTokens{1009, 142, 13, 4}));
  EXPECT_EQ(with_files.input_tokens, 100u);
  // The line scan of the watchdog counts the same.
  refresh_transcript_glance("s");
  auto glance = transcript_glance("s");
  ASSERT_TRUE(glance);
  EXPECT_EQ(glance->usage, with_files);
  transcript_glances_clear_for_tests();
}

TEST(Usage, MissingOrBadFieldsCountAsZero) {
  ScopedHome home;
  home.write("m",
             prompt("x") +
                 // No usage at all, and the CLI's own stand-in reply: no
                 // request.
                 reply("msg_0", "") +
                 reply("msg_s", usage_json(9, 9, 9, 9), "<synthetic>") +
                 reply("msg_1", "{}") +
                 reply("msg_2", R"({"output_tokens":5})") +
                 reply("msg_3", R"({"input_tokens":-3,"cache_read_input_tokens":"many","output_tokens":2.5,"cache_creation_input_tokens":null})") +
                 reply("msg_4", R"("not an object")") +
                 // No message id: nothing to join it with, a request of
                 // its own.
                 R"({"type":"assistant","message":{"role":"assistant","content":"hi","usage":{"input_tokens":4}}})"
                 "\n");
  const ThreadUsage u = counted(home, "m");
  EXPECT_EQ(u.turns, 4u);
  EXPECT_EQ(u.output_tokens, 5u);
  EXPECT_EQ(u.input_tokens, 4u);
  EXPECT_EQ(u.cache_read_tokens, 0u);
  EXPECT_EQ(u.context_tokens, 4u);
  // A request that names no model leaves the one before.
  EXPECT_EQ(u.model, "claude-opus-4-5");
  EXPECT_TRUE(usage_to_json(ThreadUsage{})["model"].is_null());
}

TEST(Usage, ContextWindowByModel) {
  const struct {
    const char* model;
    std::uint64_t context;
    std::uint64_t window;
  } cases[] = {
      {"claude-opus-4-5-20251101", 150000, 200000},
      {"", 0, 200000},
      {"claude-sonnet-4-5[1m]", 0, 1000000},
      {"claude-sonnet-4-5-1m", 10, 1000000},
      // More in use than 200,000 can hold: a 1M window, whatever the id.
      {"claude-sonnet-4-5-20250929", 200001, 1000000},
      {"claude-sonnet-4-5-20250929", 200000, 200000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_window_of(c.model, c.context), c.window) << c.model << " " << c.context;
  }
  ScopedHome home;
  home.write("big", prompt("x") +
                        reply("msg_1", usage_json(10, 20000, 600000, 1), "claude-sonnet-4-5[1m]"));
  const ThreadUsage u = counted(home, "big");
  EXPECT_EQ(u.context_tokens, 620010u);
  EXPECT_EQ(usage_to_json(u)["context_window"], 1000000);
}

TEST(Usage, ReadingOnAfterAnAppendCountsAsAWholeReading) {
  ScopedHome home;
  const std::string side = R"(,"isSidechain":true,"parentUuid":"p1")";
  const std::string lines[] = {
      prompt("one"),
      reply("msg_1", usage_json(1, 10, 100, 1)),
      // The append falls between two records of one message.
      reply("msg_1", usage_json(1, 10, 100, 30)),
      reply("msg_s", usage_json(2, 0, 0, 2), "claude-haiku-4-5", side),
      kBoundary,
      kSummary,
      prompt("two"),
      reply("msg_2", usage_json(3, 0, 50, 3)),
  };
  for (std::size_t cut = 1; cut < std::size(lines); ++cut) {
    SCOPED_TRACE(cut);
    std::string head, tail;
    for (std::size_t i = 0; i < std::size(lines); ++i) (i < cut ? head : tail) += lines[i];
    turn_cache_clear_for_tests();
    transcript_glances_clear_for_tests();
    home.write("grow", head);
    ASSERT_TRUE(load_conversation_shared("grow").ok());
    refresh_transcript_glance("grow");
    const std::uint64_t extends = turn_cache_extend_count();
    home.append("grow", tail);
    auto extended = load_conversation_shared("grow");
    ASSERT_TRUE(extended.ok());
    EXPECT_EQ(turn_cache_extend_count(), extends + 1);  // read on, not again
    refresh_transcript_glance("grow");
    const ThreadUsage on = (*extended)->usage;
    EXPECT_EQ(transcript_glance("grow")->usage, on);
    EXPECT_EQ(on, counted(home, "grow"));
    EXPECT_EQ(on.turns, 2u);
    EXPECT_EQ(on.output_tokens, 33u);
    EXPECT_EQ(on.subagents.turns, 1u);
  }
  transcript_glances_clear_for_tests();
}

TEST(Usage, TheThreadListCountsInItsScan) {
  ScopedHome home;
  home.write("rc", R"({"type":"user","entrypoint":"sdk-cli","message":{"content":"hi"}})"
                   "\n" +
                       reply("msg_1", usage_json(1, 2, 3, 4)) + kBoundary +
                       reply("msg_2", usage_json(5, 6, 7, 8)));
  auto threads = list_threads(0);
  ASSERT_TRUE(threads.ok());
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ(threads->front().usage, counted(home, "rc"));
  EXPECT_EQ(threads->front().usage.context_tokens, 18u);
  EXPECT_EQ(thread_info_to_json(threads->front())["usage"]["compactions"], 1);
}

}  // namespace
}  // namespace vorda
