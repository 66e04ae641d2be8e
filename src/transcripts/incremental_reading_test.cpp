// A transcript read while it grows, piece by piece, must read exactly as a
// whole reading of the same bytes: the incremental path of the turn cache
// against parse_transcript, over many random cut points.
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replies split over records that straddle one another, tool results in
// between, Task tool uses whose agents are named later, a sub-agent's
// records without their id, and lines that are not JSON.
std::string generated_transcript(std::mt19937& random) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    switch (random() % 6) {
      case 0:
        text += R"({"type":"user","message":{"role":"user","content":"prompt )" + n + "\"}}\n";
        break;
      case 1:
      case 2: {
        const std::string id = "msg_" + std::to_string(random() % 8);
        text += R"({"type":"assistant","message":{"id":")" + id +
                R"(","role":"assistant","content":[{"type":"text","text":"part )" + n +
                "\"}]}}\n";
        break;
      }
      case 3:
        text += R"({"type":"assistant","message":{"id":"msg_task)" + n +
                R"(","role":"assistant","content":[{"type":"tool_use","id":"toolu_)" + n +
                R"(","name":"Task","input":{"prompt":"job )" + n + "\"}}]}}\n";
        text += R"({"type":"user","isSidechain":true,"uuid":"s)" + n +
                R"(","message":{"role":"user","content":"job )" + n + "\"}}\n";
        break;
      case 4:
        text += R"({"type":"user","toolUseResult":{"agentId":"agent)" + n +
                R"("},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" +
                std::to_string(random() % (i + 1)) + R"(","content":"done"}]}})" + "\n";
        break;
      default:
        text += "{not json " + n + "\n";
        break;
    }
  }
  return text;
}

class IncrementalReading : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { turn_cache_clear_for_tests(); }
  void TearDown() override { turn_cache_clear_for_tests(); }

  // Grows transcript "g" to `text` through `cuts`, reading after each
  // piece, and checks every reading against a whole one.
  void grow_and_compare(const std::string& text, std::vector<std::size_t> cuts) {
    TranscriptReadOptions options;
    options.sidechains = GetParam();
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(text.size());
    home.write("g", "");
    std::size_t written = 0;
    // Every other reading is still held by a "reader" when the next one is
    // made, which must then copy rather than take it over.
    std::shared_ptr<const CachedConversation> held;
    bool hold = false;
    for (std::size_t cut : cuts) {
      if (cut <= written) continue;
      home.append("g", text.substr(written, cut - written));
      written = cut;
      auto read = load_conversation_shared("g", options);
      ASSERT_TRUE(read.ok());
      auto whole = parse_transcript(home.transcript("g").string(), options);
      ASSERT_TRUE(whole.ok());
      ASSERT_EQ((*read)->turns, *whole) << "after " << cut << " bytes";
      ASSERT_EQ((*read)->turns_json, turns_json_text(*whole)) << "after " << cut;
      if (held) {
        ASSERT_EQ(held->turns_json, turns_json_text(held->turns)) << "a held reading changed";
      }
      held = hold ? *read : nullptr;
      hold = !hold;
    }
  }

  ScopedHome home;
};

TEST_P(IncrementalReading, RandomCutsReadAsTheWholeFile) {
  const std::string real =
      file_text(std::string(VORDA_TEST_DIR) + "/fixtures/transcripts/real_traits.jsonl");
  ASSERT_FALSE(real.empty());
  std::mt19937 random(20261213);
  const std::uint64_t extends = turn_cache_extend_count();
  for (int round = 0; round < 24; ++round) {
    const std::string text = round % 2 == 0 ? real : generated_transcript(random);
    std::vector<std::size_t> cuts;
    const int pieces = 2 + static_cast<int>(random() % 12);
    for (int p = 0; p < pieces; ++p) cuts.push_back(random() % text.size());
    // Right before a line feed too: a whole record not yet ended.
    const std::size_t feed = text.find('\n', random() % text.size());
    if (feed != std::string::npos) cuts.push_back(feed);
    turn_cache_clear_for_tests();
    grow_and_compare(text, cuts);
  }
  EXPECT_GT(turn_cache_extend_count(), extends) << "never read incrementally";
}

TEST_P(IncrementalReading, EveryLineOneAtATime) {
  std::mt19937 random(7);
  const std::string text = generated_transcript(random);
  std::vector<std::size_t> cuts;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    cuts.push_back(at + 1);
  }
  grow_and_compare(text, cuts);
}

INSTANTIATE_TEST_SUITE_P(Sidechains, IncrementalReading, ::testing::Bool());

// What is not a plain growth is read whole.
TEST(IncrementalFallback, ChangedEndShorterFileAndNewFileAreReadWhole) {
  ScopedHome home;
  turn_cache_clear_for_tests();
  using transcript_testing::record;
  const std::string start = record("user", R"("first")") + record("assistant", R"("second")");
  struct Case {
    const char* what;
    std::string then;
    bool rename;
  };
  const Case cases[] = {
      {"a changed byte before the old end, then an append",
       record("user", R"("first")") + record("assistant", R"("SECOND")") +
           record("user", R"("third")"), false},
      {"a shorter file", record("user", R"("only")"), false},
      {"a new file with the same start", start + record("user", R"("third")"), true},
  };
  for (const Case& c : cases) {
    turn_cache_clear_for_tests();
    home.write("f", start);
    ASSERT_TRUE(load_conversation_shared("f").ok());
    const std::uint64_t extends = turn_cache_extend_count();
    if (c.rename) {
      home.write("f-next", c.then);
      std::filesystem::rename(home.transcript("f-next"), home.transcript("f"));
    } else {
      home.write("f", c.then);
    }
    auto read = load_conversation_shared("f");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ((*read)->turns, *parse_transcript(home.transcript("f").string())) << c.what;
    EXPECT_EQ(turn_cache_extend_count(), extends) << c.what;
  }
  turn_cache_clear_for_tests();
}

}  // namespace
}  // namespace vorda
