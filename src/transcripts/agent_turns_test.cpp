/*
 * Tests how a sub-agent's turns are loaded: from sidechain records in the session's main
 * transcript, from an agent's own file beside the session, or from the session's subagents
 * directory. It also covers how sub-agent files are listed, located and summarized. The fixture
 * clears the turn cache before and after each test so no cached reading outlives the test that
 * made it, and ScopedHome gives each test its own transcript home. A table test checks
 * subagent_status against notifications, tool calls and results, and the agent's own end.
 */
#include "transcripts/agent_turns.h"

#include <gtest/gtest.h>

#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

class AgentTurnsTest : public ::testing::Test {
 protected:
  // Cleared on both sides, so a reading cached here cannot answer a later test, nor a leftover one
  // answer this test.
  void SetUp() override { turn_cache_clear_for_tests(); }
  void TearDown() override { turn_cache_clear_for_tests(); }
  ScopedHome home;
};

// Flattens turns to "agent:first block text" so whole sequences compare in one assertion; each
// turn is also expected to be a sidechain, and a turn with no blocks makes at() throw.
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

  // Asked by the Task call's id, only the sidechain records come back, tagged toolu_T; the plain
  // user and assistant records before them are left out.
  auto in_main = load_agent_turns("m", "toolu_T");
  ASSERT_TRUE(in_main.ok());
  // A record whose parent is not known stays with the sub-agent before it.
  EXPECT_EQ(texts(*in_main), (std::vector<std::string>{
                                 "toolu_T:look", "toolu_T:seen", "toolu_T:unknown parent"}));

  // a1 has no sidechain in m, so its turns come from agent-a1; the second record there lacks
  // isSidechain and agentId yet still comes back as an a1 sidechain turn.
  auto own = load_agent_turns("m", "a1");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(texts(*own), (std::vector<std::string>{"a1:do it", "a1:done"}));

  // An agent found in neither place is not an error, only an empty list.
  auto none = load_agent_turns("m", "zz");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // A missing session is an error whose message names the transcript.
  auto missing = load_agent_turns("gone", "a1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "transcript not found: gone");
}

// 2.1 keeps sub-agents under <session>/subagents/, workflow agents one
// level further down, each with a .meta.json naming its type.
TEST_F(AgentTurnsTest, FromTheSessionsSubagentsDirectory) {
  home.write("s", R"({"type":"user","message":{"role":"user","content":"start"}})" "\n");
  // b1 sits directly under subagents/, while c2 sits one level further down, under workflows/wf7.
  home.write("s/subagents/agent-b1",
             R"({"isSidechain":true,"agentId":"b1","type":"user","message":{"role":"user","content":"explore"}})" "\n"
             R"({"isSidechain":true,"agentId":"b1","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"found it"}]}})" "\n");
  home.write("s/subagents/workflows/wf7/agent-c2",
             R"({"isSidechain":true,"agentId":"c2","type":"user","message":{"role":"user","content":"step"}})" "\n");
  // An agent file beside the session (earlier 2.x) is still found; one
  // under subagents/ is preferred.
  home.write("agent-b1",
             R"({"isSidechain":true,"agentId":"b1","type":"user","message":{"role":"user","content":"stale"}})" "\n");
  // A meta file with agentType gives the listing's agent_type; the malformed one for c2 leaves it
  // empty instead of failing the listing.
  testing_support::write_file(home.projects() / "s/subagents/agent-b1.meta.json",
                              R"({"agentType":"Explore"})");
  testing_support::write_file(home.projects() / "s/subagents/workflows/wf7/agent-c2.meta.json",
                              "not json");

  // The subagents/ copy wins over agent-b1 beside the session, so "stale" is absent.
  auto b1 = load_agent_turns("s", "b1");
  ASSERT_TRUE(b1.ok());
  EXPECT_EQ(texts(*b1), (std::vector<std::string>{"b1:explore", "b1:found it"}));
  auto c2 = load_agent_turns("s", "c2");
  ASSERT_TRUE(c2.ok());
  EXPECT_EQ(texts(*c2), (std::vector<std::string>{"c2:step"}));

  const std::string projects = home.projects().string();
  // Lists b1 before c2, with names relative to the projects directory and the workflow id taken
  // from the directory that holds the file.
  auto files = list_subagent_files(projects, "s");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].agent_id, "b1");
  EXPECT_EQ(files[0].agent_type, "Explore");
  EXPECT_EQ(files[0].name, "s/subagents/agent-b1");
  EXPECT_EQ(files[1].agent_id, "c2");
  EXPECT_EQ(files[1].workflow_id, "wf7");
  EXPECT_EQ(files[1].agent_type, "");
  EXPECT_EQ(find_subagent_transcript(projects, "s", "c2"), "s/subagents/workflows/wf7/agent-c2");
  // An agent with no file under subagents/ falls back to the name agent-<id> beside the session,
  // even though no such file exists.
  EXPECT_EQ(find_subagent_transcript(projects, "s", "zz"), "agent-zz");
  EXPECT_TRUE(list_subagent_files(projects, "nothing").empty());

  // No main-session turns are given, so no notification or tool result can end either agent; each
  // status rests on the agent's own turns.
  auto listed = summarize_subagents(files, {});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].turn_count, 2u);
  EXPECT_EQ(listed[0].status, "done");     // ends in a reply with no call
  EXPECT_EQ(listed[1].status, "running");  // its prompt, nothing after
}

TEST(SubagentStatus, Table) {
  // A system notification turn whose one block carries the task id in id and the status in name.
  auto notice = [](const std::string& task, const std::string& status) {
    Turn t;
    t.role = "system";
    t.kind = Turn::Kind::notification;
    Block b;
    b.kind = Block::Kind::notification;
    b.id = task;
    b.name = status;
    t.blocks.push_back(b);
    return t;
  };
  // An assistant turn with one tool_use block of `tool` (Task by default); its id links it to
  // results, and agent_id names the agent it concerns.
  auto call = [](const std::string& id, const std::string& agent,
                 const std::string& tool = "Task") {
    Turn t;
    t.role = "assistant";
    Block b = Block::make_tool_use(tool, "");
    b.id = id;
    b.agent_id = agent;
    t.blocks.push_back(b);
    return t;
  };
  // A tool_result turn answering call `id`; a non-empty `launched` marks an answer that reports
  // the agent started, not finished.
  auto result = [](const std::string& id, bool error, const std::string& launched) {
    Turn t;
    t.role = "user";
    t.kind = Turn::Kind::tool_result;
    Block b = Block::make_tool_result("r");
    b.id = id;
    b.is_error = error;
    b.agent_id = launched;
    t.blocks.push_back(b);
    return t;
  };
  // The three ends of the agent's own file: still running, ended in a reply, or ended in a
  // failure; designated initializers leave the other flag false.
  const AgentEnd running{}, finished{.finished = true}, failed{.failed = true};
  struct Case {
    const char* name;
    std::vector<Turn> main;
    AgentEnd end;
    std::string_view want;
  };
  // Evidence in the main transcript outranks the agent's own end: a failed notification gives
  // "failed" although the agent's file finished, while a launch answer or a workflow's start
  // leaves the agent running.
  const Case cases[] = {
      {"notification completed", {notice("a1", "completed")}, running, "done"},
      {"notification failed", {notice("a1", "failed")}, finished, "failed"},
      {"the newest notification wins", {notice("a1", "failed"), notice("a1", "completed")},
       running, "done"},
      {"another agent's notification", {notice("a2", "completed")}, running, "running"},
      {"the call's result", {call("t1", "a1"), result("t1", false, "")}, running, "done"},
      {"the call's failed result", {call("t1", "a1"), result("t1", true, "")}, running,
       "failed"},
      {"a launch answer is no end", {call("t1", "a1"), result("t1", false, "a1")}, running,
       "running"},
      {"a workflow's start is no end",
       {call("t1", "a1", "Workflow"), result("t1", false, "")}, running, "running"},
      {"the agent's own last reply", {}, finished, "done"},
      {"the agent's own failure", {}, failed, "failed"},
  };
  // Every row asks about a1; the row's name is streamed so a failure says which row it was.
  for (const Case& c : cases) {
    EXPECT_EQ(subagent_status(c.main, "a1", c.end), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorda
