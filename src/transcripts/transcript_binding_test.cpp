#include "transcripts/transcript_binding.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/thread_seed.h"
#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;
using transcript_testing::record;

TEST(ThreadSeed, NamesTheLabelAndTheWebAppHost) {
  EXPECT_EQ(
      thread_seed_message("pcb review"),
      "Topic of this thread: pcb review. Reply with just \"Ready\" so the "
      "conversation is anchored to that name on every surface (claude.ai, "
      "phone app). Then wait for my next message.");
  EXPECT_TRUE(thread_seed_message("Bob's {x}")
                  .starts_with("Topic of this thread: Bob's {x}. Reply"));
}

TEST(TranscriptBinding, RecognisesASeedAmongTheFirstUserRecords) {
  ScopedHome home;
  const std::string seed = thread_seed_message("alpha");
  std::string path = home.write(
      "seeded",
      record("user", "\"Caveat: local command output follows\"") +
          record("assistant", "[{\"type\":\"text\",\"text\":\"x\"}]") +
          "not json\n" +
          // Not UTF-8: passed over like any line that is not JSON.
          record("user", "\"\xFF " + seed + "\"") +
          record("user", nlohmann::json("  " + seed + "\n").dump()) +
          record("assistant", "\"Ready\""));
  EXPECT_TRUE(transcript_has_user_text(path, seed));
  EXPECT_FALSE(transcript_has_user_text(path, thread_seed_message("alph")));
  // An assistant record quoting the seed does not count.
  std::string quoted =
      home.write("quoted", record("assistant", nlohmann::json(seed).dump()));
  EXPECT_FALSE(transcript_has_user_text(quoted, seed));
  EXPECT_FALSE(
      transcript_has_user_text((home.root() / "missing.jsonl").string(), seed));
}

TEST(TranscriptBinding, ConcurrentThreadsEachTakeTheTranscriptOfTheirOwnSeed) {
  ScopedHome home;
  home.write("before-1", record("user", "\"old\""));
  TranscriptSnapshot snapshot = snapshot_transcripts();
  ASSERT_EQ(snapshot, TranscriptSnapshot{"before-1"});

  const std::string seed_a = thread_seed_message("thread a");
  const std::string seed_b = thread_seed_message("thread b");
  home.write("bind-a-1", record("user", nlohmann::json(seed_a).dump()));
  home.write("bind-b-1", record("user", nlohmann::json(seed_b).dump()));
  // B's transcript is the newest, which plain "newest new file" would hand A.
  home.set_mtime("bind-a-1", 1700000000);
  home.set_mtime("bind-b-1", 1700000100);
  // Written during the window, yet part of the snapshot: never a candidate.
  home.append("before-1", record("user", nlohmann::json(seed_a).dump()));
  home.set_mtime("before-1", 1700000200);

  EXPECT_EQ(await_thread_transcript(snapshot, seed_a), "bind-a-1");
  EXPECT_EQ(await_thread_transcript(snapshot, seed_b), "bind-b-1");
}

TEST(TranscriptBinding, ANewTranscriptBoundOnceIsNotHandedOutAgain) {
  ScopedHome home;
  TranscriptSnapshot snapshot = snapshot_transcripts();
  home.write("late-1", record("user", "\"hello\""));
  home.write("late-2", record("user", "\"hello\""));
  home.set_mtime("late-1", 1700000000);
  home.set_mtime("late-2", 1700000100);
  EXPECT_EQ(await_new_transcript(snapshot), "late-2");
  EXPECT_EQ(await_new_transcript(snapshot), "late-1");
}

// Claims only grew before; now one goes once no binder can meet it: none
// still waiting from before it was made, and the start-up window over.
TEST(TranscriptBinding, ClaimsNobodyCanNeedAreDropped) {
  using Clock = std::chrono::steady_clock;
  const auto past_window = [] { return Clock::now() + kClaimKept + std::chrono::seconds(1); };
  ScopedHome home;
  drop_unneeded_claims(past_window());  // those of the tests before
  ASSERT_EQ(transcript_claim_count(), 0u);
  TranscriptSnapshot snapshot = snapshot_transcripts();

  // A binder that began before the claim below and is still waiting.
  const std::string seed = thread_seed_message("waiting binder");
  std::optional<std::string> waited;
  std::thread waiter([&] { waited = await_thread_transcript(snapshot, seed); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  home.write("drop-1", record("user", "\"hello\""));
  EXPECT_EQ(await_new_transcript(snapshot), "drop-1");
  EXPECT_EQ(transcript_claim_count(), 1u);
  drop_unneeded_claims(Clock::now());
  EXPECT_EQ(transcript_claim_count(), 1u) << "dropped inside the window";
  drop_unneeded_claims(past_window());
  EXPECT_EQ(transcript_claim_count(), 1u) << "dropped under a binder that may still meet it";

  home.write("drop-seeded", record("user", nlohmann::json(seed).dump()));
  waiter.join();
  EXPECT_EQ(waited, "drop-seeded");
  EXPECT_EQ(transcript_claim_count(), 2u);
  drop_unneeded_claims(past_window());
  EXPECT_EQ(transcript_claim_count(), 0u);
}

// A sub-agent's file appears beside the thread's own while the thread
// answers its first prompt, and is newer; it must never be bound.
TEST(TranscriptBinding, SubAgentFilesAreNeverBound) {
  ScopedHome home;
  TranscriptSnapshot snapshot = snapshot_transcripts();
  const std::string seed = thread_seed_message("sub-agents");
  const std::string seed_json = nlohmann::json(seed).dump();
  struct File {
    const char* uuid;
    std::string text;
    long mtime;
  };
  const File files[] = {
      {"seeded-main", record("user", seed_json), 1700000000},
      // A main transcript whose sub-agent warmed up before the prompt.
      {"warm-main",
       record("user", "\"Warmup\"", ",\"isSidechain\":true") +
           record("user", "\"hello\""),
       1700000100},
      // A sub-agent handed the seed's words, by name and by records.
      {"agent-5e5e", record("user", seed_json, ",\"agentId\":\"5e5e\""), 1700000200},
      {"sidechain-only", record("user", seed_json, ",\"isSidechain\":true"), 1700000300},
      {"by-agent-id", record("user", seed_json, ",\"agentId\":\"77\""), 1700000400},
  };
  for (const File& f : files) {
    home.write(f.uuid, f.text);
    home.set_mtime(f.uuid, f.mtime);
  }

  EXPECT_EQ(find_new_transcript(snapshot), "warm-main");
  EXPECT_EQ(await_thread_transcript(snapshot, seed), "seeded-main");
  EXPECT_EQ(await_new_transcript(snapshot), "warm-main");
}

// Workers binding at the same moment: three chat threads waiting for their
// seeds and three plain sessions waiting for any new transcript. The plain
// transcripts are the newest, so the plain waiters compete for them; no
// transcript may go to two waiters, and no seed waiter may lose its own.
TEST(TranscriptBinding, SimultaneousWaitersEachClaimADifferentTranscript) {
  ScopedHome home;
  TranscriptSnapshot snapshot = snapshot_transcripts();
  constexpr int kEach = 3;
  std::vector<std::string> seeds;
  std::set<std::string> plain;
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    seeds.push_back(thread_seed_message("simultaneous " + n));
    home.write("simul-seeded-" + n,
               record("user", nlohmann::json(seeds.back()).dump()));
    home.set_mtime("simul-seeded-" + n, 1700000000 + i);
    home.write("simul-plain-" + n, record("user", "\"hello\""));
    home.set_mtime("simul-plain-" + n, 1700001000 + i);
    plain.insert("simul-plain-" + n);
  }

  std::vector<std::optional<std::string>> by_seed(kEach);
  std::vector<std::optional<std::string>> by_plain(kEach);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kEach; ++i) {
    waiters.emplace_back(
        [&, i] { by_seed[i] = await_thread_transcript(snapshot, seeds[i]); });
    waiters.emplace_back(
        [&, i] { by_plain[i] = await_new_transcript(snapshot); });
  }
  for (auto& t : waiters) t.join();

  std::set<std::string> plain_got;
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(by_seed[i], "simul-seeded-" + std::to_string(i));
    ASSERT_TRUE(by_plain[i].has_value());
    plain_got.insert(*by_plain[i]);
  }
  EXPECT_EQ(plain_got, plain);
}

}  // namespace
}  // namespace vorda
