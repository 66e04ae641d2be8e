#include "transcripts/agent_turns.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

class AgentTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override { turn_cache_clear_for_tests(); }
  void TearDown() override { turn_cache_clear_for_tests(); }
  ScopedHome home;
};

std::vector<std::string> texts(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  for (const Turn& t : turns) {
    EXPECT_TRUE(t.sidechain);
    out.push_back(t.agent_id + ":" + t.blocks.at(0).text);
  }
  return out;
}

TEST_F(AgentTurnsTest, FromTheMainFileElseTheAgentsOwnFile) {
  // The main file holds the sidechain of the Task toolu_T (older CLI); the
  // agent a1 wrote its own file (newer CLI).
  home.write("m",
             R"({"type":"user","message":{"role":"user","content":"start"}})" "\n"
             R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_T","name":"Task","input":{"prompt":"look"}}]}})" "\n"
             R"({"parentUuid":null,"isSidechain":true,"type":"user","uuid":"s1","message":{"role":"user","content":"look"}})" "\n"
             R"({"parentUuid":"s1","isSidechain":true,"type":"assistant","uuid":"s2","message":{"role":"assistant","content":[{"type":"text","text":"seen"}]}})" "\n"
             R"({"parentUuid":"p","isSidechain":true,"type":"assistant","uuid":"s3","message":{"role":"assistant","content":[{"type":"text","text":"unknown parent"}]}})" "\n");
  home.write("agent-a1",
             R"({"isSidechain":true,"agentId":"a1","type":"user","message":{"role":"user","content":"do it"}})" "\n"
             R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"done"}]}})" "\n");

  auto in_main = load_agent_turns("m", "toolu_T");
  ASSERT_TRUE(in_main.ok());
  // A record whose parent is not known stays with the sub-agent before it.
  EXPECT_EQ(texts(*in_main), (std::vector<std::string>{
                                 "toolu_T:look", "toolu_T:seen", "toolu_T:unknown parent"}));

  auto own = load_agent_turns("m", "a1");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(texts(*own), (std::vector<std::string>{"a1:do it", "a1:done"}));

  auto none = load_agent_turns("m", "zz");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto missing = load_agent_turns("gone", "a1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "transcript not found: gone");
}

}  // namespace
}  // namespace vorda
