// What the reader makes of the records real assistant CLIs write beyond
// plain prompts and replies: one small transcript per trait, checked as the
// JSON the conversation endpoint sends.
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transcripts/transcript_reader.h"
#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using testing_support::ScopedHome;

// Writes the text under the scoped home as "t" and parses what that write returns, reading
// sidechains only when asked. A failed parse is recorded as a test failure and yields an empty
// list, so the caller's comparison still runs and shows the mismatch instead of dereferencing an
// error.
std::vector<Turn> parse_lines(const ScopedHome& home, const std::string& text,
                              bool sidechains = false) {
  TranscriptReadOptions options;
  options.sidechains = sidechains;
  auto turns = parse_transcript(home.write("t", text), options);
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros return void and cannot be
  // used in a function that returns a vector.
  EXPECT_TRUE(turns.ok());
  return turns.ok() ? *turns : std::vector<Turn>{};
}

// One row of the table: a label shown by SCOPED_TRACE, the JSONL input with one record per line,
// the sidechain option, and the exact expected serialization.
struct TraitCase {
  std::string name;
  // Each record must end in a newline, as the constants below do, so that concatenated pieces stay
  // one record per line.
  std::string lines;
  // False leaves every sidechain and agent record out of the turns.
  bool sidechains;
  std::string want;  // turns_json_text of the turns
};

// A Task tool use and, in the main file as CLI 2.0.x writes them, its
// sub-agent's records: its first prompt (no parent) is the Task's prompt.
const std::string kTaskUse =
    R"({"type":"assistant","timestamp":"t1","message":{"id":"m1","role":"assistant","content":[)"
    R"({"type":"tool_use","id":"toolu_T","name":"Task","input":{"description":"d","prompt":"find tests"}}]}})"
    "\n";
// The sub-agent's two records. The first has a null parent and the same prompt as kTaskUse, which
// is how it gets tied to toolu_T. The second reaches it only through parentUuid "s1".
const std::string kSidechain =
    R"({"parentUuid":null,"isSidechain":true,"type":"user","uuid":"s1","timestamp":"t2","message":{"role":"user","content":"find tests"}})"
    "\n"
    R"({"parentUuid":"s1","isSidechain":true,"type":"assistant","uuid":"s2","timestamp":"t3","message":{"id":"m2","role":"assistant","content":[{"type":"text","text":"found 3"}]}})"
    "\n";
// The Task's result comes after the sub-agent. Its tool_use_id matches kTaskUse, so it pairs with
// the Task whether or not the sidechain turns sit between them.
const std::string kTaskResult =
    R"({"type":"user","timestamp":"t4","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_T","content":[{"type":"text","text":"done"}]}]}})"
    "\n";

// Whole answers are compared as text, so any field that is added, dropped, renamed or reordered
// fails the case. Keys come out sorted, and "source" and a missing "timestamp" appear as null
// rather than being omitted.
TEST(TranscriptTraits, EachTraitAsTheAnswerShowsIt) {
  ScopedHome home;
  // 300000 'A' characters stand in for large base64 data. No expected output contains them, and
  // the array case's full_length of 32 shows the data is not counted.
  const std::string big_png(300000, 'A');
  // Worked numbers: "Exit code 1\nboom" has 16 characters and two lines, so it gets a preview,
  // full_length 16, and only its first line as summary; the one-line result gets neither. In the
  // array case the parts join with newlines and the image becomes "[image]": 20 + 1 + 7 + 1 + 3 =
  // 32. In the message.id case, record "e" comes after the tool_result turn "d", yet its tool_use
  // still joins the first reply, because replies merge by id rather than by adjacency.
  const TraitCase cases[] = {
      {"sidechain records are left out",
       kTaskUse + kSidechain + kTaskResult, false,
       R"([{"blocks":[{"agent_id":"toolu_T","id":"toolu_T","kind":"tool_use","name":"Task","summary":"{\"description\":\"d\",\"prompt\":\"find tests\"}"}],"role":"assistant","source":null,"timestamp":"t1"},)"
       R"({"blocks":[{"kind":"tool_result","summary":"done","tool_use_id":"toolu_T"}],"kind":"tool_result","role":"user","source":null,"timestamp":"t4"}])"},
      {"sidechain records with sidechains, tied to their Task",
       kTaskUse + kSidechain + kTaskResult, true,
       R"([{"blocks":[{"agent_id":"toolu_T","id":"toolu_T","kind":"tool_use","name":"Task","summary":"{\"description\":\"d\",\"prompt\":\"find tests\"}"}],"role":"assistant","source":null,"timestamp":"t1"},)"
       R"({"agent_id":"toolu_T","blocks":[{"kind":"text","text":"find tests"}],"role":"user","sidechain":true,"source":null,"timestamp":"t2"},)"
       R"({"agent_id":"toolu_T","blocks":[{"kind":"text","text":"found 3"}],"role":"assistant","sidechain":true,"source":null,"timestamp":"t3"},)"
       R"({"blocks":[{"kind":"tool_result","summary":"done","tool_use_id":"toolu_T"}],"kind":"tool_result","role":"user","source":null,"timestamp":"t4"}])"},
      {"agent records carry their agent",
       R"({"parentUuid":null,"isSidechain":true,"agentId":"a1b2","type":"user","message":{"role":"user","content":"go"}})"
       "\n"
       R"({"parentUuid":"x","isSidechain":true,"agentId":"a1b2","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"went"}]}})"
       "\n",
       true,
       R"([{"agent_id":"a1b2","blocks":[{"kind":"text","text":"go"}],"role":"user","sidechain":true,"source":null,"timestamp":null},)"
       R"({"agent_id":"a1b2","blocks":[{"kind":"text","text":"went"}],"role":"assistant","sidechain":true,"source":null,"timestamp":null}])"},
      {"agent records are left out by default",
       R"({"agentId":"a1b2","type":"user","message":{"role":"user","content":"go"}})"
       "\n",
       false, "[]"},
      {"Task agent from the result's toolUseResult",
       kTaskUse +
           R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_T","content":"ok"}]},"toolUseResult":{"status":"completed","agentId":"a1b2"}})"
           "\n",
       false,
       R"([{"blocks":[{"agent_id":"a1b2","id":"toolu_T","kind":"tool_use","name":"Task","summary":"{\"description\":\"d\",\"prompt\":\"find tests\"}"}],"role":"assistant","source":null,"timestamp":"t1"},)"
       R"({"blocks":[{"kind":"tool_result","summary":"ok","tool_use_id":"toolu_T"}],"kind":"tool_result","role":"user","source":null,"timestamp":null}])"},
      {"a reply split over records sharing message.id is one turn",
       R"({"type":"assistant","timestamp":"a","message":{"id":"msg_1","role":"assistant","content":[{"type":"thinking","thinking":"hmm","signature":"SIGNATURE"}]}})"
       "\n"
       R"({"type":"assistant","timestamp":"b","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"Reading."}]}})"
       "\n"
       R"({"type":"assistant","timestamp":"c","message":{"id":"msg_1","role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"Read","input":{"file_path":"a"}}]}})"
       "\n"
       R"({"type":"user","timestamp":"d","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"x"}]}})"
       "\n"
       R"({"type":"assistant","timestamp":"e","message":{"id":"msg_1","role":"assistant","content":[{"type":"tool_use","id":"toolu_2","name":"Read","input":{"file_path":"b"}}]}})"
       "\n"
       R"({"type":"assistant","timestamp":"f","message":{"id":"msg_2","role":"assistant","content":[{"type":"text","text":"Done."}]}})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"thinking","text":"hmm"},{"kind":"text","text":"Reading."},)"
       R"({"id":"toolu_1","kind":"tool_use","name":"Read","summary":"a"},)"
       R"({"id":"toolu_2","kind":"tool_use","name":"Read","summary":"b"}],"role":"assistant","source":null,"timestamp":"a"},)"
       R"({"blocks":[{"kind":"tool_result","summary":"x","tool_use_id":"toolu_1"}],"kind":"tool_result","role":"user","source":null,"timestamp":"d"},)"
       R"({"blocks":[{"kind":"text","text":"Done."}],"role":"assistant","source":null,"timestamp":"f"}])"},
      {"tool results: ids, errors, and a preview of longer output",
       R"({"type":"user","message":{"role":"user","content":[)"
       R"({"type":"tool_result","tool_use_id":"toolu_1","content":"Exit code 1\nboom","is_error":true},)"
       R"({"type":"tool_result","tool_use_id":"toolu_2","content":"one line","is_error":false}]}})"
       "\n",
       false,
       R"([{"blocks":[{"full_length":16,"is_error":true,"kind":"tool_result","preview":"Exit code 1\nboom","summary":"Exit code 1","tool_use_id":"toolu_1"},)"
       R"({"kind":"tool_result","summary":"one line","tool_use_id":"toolu_2"}],"kind":"tool_result","role":"user","source":null,"timestamp":null}])"},
      {"array content is its text, images as [image]",
       R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":[)"
       R"({"type":"text","text":"Perfect!\n\n## Summary"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":")" +
           big_png + R"("}},{"type":"text","text":"end"}]}]}})"
           "\n",
       false,
       R"([{"blocks":[{"full_length":32,"kind":"tool_result","preview":"Perfect!\n\n## Summary\n[image]\nend","summary":"Perfect!","tool_use_id":"toolu_1"}],"kind":"tool_result","role":"user","source":null,"timestamp":null}])"},
      {"array content without text or images stays JSON",
       R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":[{"type":"tool_reference","tool_name":"x"}]}]}})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"tool_result","summary":"[{\"tool_name\":\"x\",\"type\":\"tool_reference\"}]"}],"kind":"tool_result","role":"user","source":null,"timestamp":null}])"},
      {"thinking, never its signature; blank thinking and redacted thinking dropped",
       R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"Let me see.\nMore.","signature":"SIGNATURE"},)"
       R"({"type":"thinking","thinking":"","signature":"S2"},{"type":"redacted_thinking","data":"xyz"},{"type":"text","text":"Answer"}]}})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"thinking","text":"Let me see.\nMore."},{"kind":"text","text":"Answer"}],"role":"assistant","source":null,"timestamp":null}])"},
      {"slash commands and their output",
       R"({"type":"user","message":{"role":"user","content":"<command-name>/model</command-name>\n  <command-message>model</command-message>\n  <command-args>opus</command-args>"}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"<command-message>clear</command-message>\n<command-name>clear</command-name>\n<command-args></command-args>"}]}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"<local-command-stdout>Set model to \u001b[1mopus\u001b[22m</local-command-stdout>"}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"<local-command-stdout></local-command-stdout>"}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"what does <command-name> mean?"}})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"text","text":"/model opus"}],"kind":"command","role":"user","source":null,"timestamp":null},)"
       R"({"blocks":[{"kind":"text","text":"/clear"}],"kind":"command","role":"user","source":null,"timestamp":null},)"
       R"({"blocks":[{"kind":"text","text":"Set model to opus"}],"kind":"command","role":"user","source":null,"timestamp":null},)"
       R"({"blocks":[{"kind":"text","text":"what does <command-name> mean?"}],"role":"user","source":null,"timestamp":null}])"},
      {"meta records are hidden",
       R"({"type":"user","isMeta":true,"message":{"role":"user","content":"Caveat: The messages below were generated by the user while running local commands."}})"
       "\n",
       false, "[]"},
      {"interruptions are notes",
       R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"[Request interrupted by user]"}]}})"
       "\n"
       R"({"type":"user","message":{"role":"user","content":"[Request interrupted by user for tool use]"}})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"text","text":"[Request interrupted by user]"}],"kind":"interrupted","role":"user","source":null,"timestamp":null},)"
       R"({"blocks":[{"kind":"text","text":"[Request interrupted by user for tool use]"}],"kind":"interrupted","role":"user","source":null,"timestamp":null}])"},
      {"a compaction: its boundary and the summary that continues",
       R"({"type":"system","subtype":"compact_boundary","content":"Conversation compacted","timestamp":"t9","compactMetadata":{"trigger":"manual"}})"
       "\n"
       R"({"type":"user","isCompactSummary":true,"isVisibleInTranscriptOnly":true,"message":{"role":"user","content":"This session is being continued."}})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"text","text":"Conversation compacted"}],"kind":"compact","role":"system","source":null,"timestamp":"t9"},)"
       R"({"blocks":[{"kind":"text","text":"This session is being continued."}],"kind":"compact","role":"user","source":null,"timestamp":null}])"},
      {"queued prompts",
       R"({"type":"queue-operation","operation":"enqueue","timestamp":"q1","content":"also check Safari","sessionId":"s"})"
       "\n"
       R"({"type":"queue-operation","operation":"dequeue","timestamp":"q2","sessionId":"s"})"
       "\n"
       R"({"type":"queue-operation","operation":"remove","timestamp":"q3","content":"gone","sessionId":"s"})"
       "\n",
       false,
       R"([{"blocks":[{"kind":"text","text":"also check Safari"}],"kind":"queued","role":"user","source":null,"timestamp":"q1"}])"},
      {"images and documents are attachments, never their data",
       R"({"type":"user","message":{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":")" +
           big_png + R"("}},{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":")" + big_png +
           R"("}},{"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERi0="}},)"
           R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":"hi"}},{"type":"text","text":"see these"}]}})"
           "\n",
       false,
       R"([{"blocks":[{"kind":"attachment","media":"image","media_type":"image/png"},{"kind":"attachment","media":"image","media_type":"image/jpeg"},)"
       R"({"kind":"attachment","media":"pdf","media_type":"application/pdf"},{"kind":"attachment","media":"file","media_type":"text/plain"},)"
       R"({"kind":"text","text":"see these"}],"role":"user","source":null,"timestamp":null}])"},
      {"synthetic replies are hidden",
       R"({"type":"assistant","message":{"id":"x","model":"<synthetic>","role":"assistant","content":[{"type":"text","text":"No response requested."}]}})"
       "\n",
       false, "[]"},
      {"other system records and record types are hidden",
       R"({"type":"system","subtype":"turn_duration","durationMs":5,"content":"x"})"
       "\n"
       R"({"type":"summary","summary":"Title","leafUuid":"l"})"
       "\n"
       R"({"type":"file-history-snapshot","messageId":"m","snapshot":{}})"
       "\n"
       R"({"type":"progress","data":{"type":"bash_progress"},"content":"x"})"
       "\n"
       R"({"type":"permission-mode","permissionMode":"plan"})"
       "\n",
       false, "[]"},
  };
  // Each case runs in its own trace scope, so a failure names the case that produced it.
  for (const TraitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Turn> turns = parse_lines(home, c.lines, c.sidechains);
    EXPECT_EQ(turns_json_text(turns), c.want);
    // The direct text writer must match the dump of the JSON tree byte for byte, so the two
    // serializers cannot drift apart.
    EXPECT_EQ(turns_json_text(turns), turns_to_json(turns).dump());
  }
}

// Checks the line and character limits on tool output with both results in one user record. A
// record holding only tool_result blocks becomes a single turn, so the two results are that turn's
// two blocks.
TEST(TranscriptTraits, ToolOutputPreviewBounds) {
  ScopedHome home;
  // 30 lines: the preview holds the first 12. One 5000-character line: the
  // preview holds 2000 characters, the summary 200.
  std::string many;
  for (int i = 1; i <= 30; ++i) many += "line " + std::to_string(i) + "\\n";
  std::string wide(5000, 'w');
  auto turns = parse_lines(
      home, R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":")" +
                many + R"("},{"type":"tool_result","content":")" + wide + R"("}]}})" "\n");
  ASSERT_EQ(turns.size(), 1u);
  const Block& lines = turns[0].blocks[0];
  // The summary is the first line alone, without its newline.
  EXPECT_EQ(lines.summary, "line 1");
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(lines.text, twelve);  // the preview
  EXPECT_EQ(lines.full_length, 30u * 7 + 21);  // "line N\n", 21 of them two-digit
  const Block& cut = turns[0].blocks[1];
  // The summary keeps 200 characters and then the three bytes that mark the cut. The preview keeps
  // 2000 without a marker, while full_length still counts the whole 5000.
  EXPECT_EQ(cut.summary, std::string(200, 'w') + "\xE2\x80\xA6");
  EXPECT_EQ(cut.text, std::string(2000, 'w'));
  EXPECT_EQ(cut.full_length, 5000u);
}

// Runs a larger fixture from the test source tree three ways: the main file without sidechains,
// the same file with them, and a sub-agent's own file.
TEST(TranscriptTraits, RealisticFixture) {
  ScopedHome home;
  const std::string dir = std::string(VORDA_TEST_DIR) + "/fixtures/transcripts/";
  auto parsed = parse_transcript(dir + "real_traits.jsonl");
  ASSERT_TRUE(parsed.ok());
  const std::vector<Turn>& turns = *parsed;
  const std::string json = turns_json_text(turns);
  EXPECT_EQ(json, turns_to_json(turns).dump());
  // Never base64 data, signatures or the CLI's tags.
  EXPECT_EQ(json.find("iVBORw0KGgo"), std::string::npos);  // PNG
  EXPECT_EQ(json.find("JVBERi"), std::string::npos);       // PDF
  EXPECT_EQ(json.find("signature"), std::string::npos);
  EXPECT_EQ(json.find("<command-name>"), std::string::npos);
  EXPECT_EQ(json.find("<local-command-stdout>"), std::string::npos);
  EXPECT_EQ(json.find("Caveat:"), std::string::npos);
  EXPECT_EQ(json.find("No response requested."), std::string::npos);

  // Turns are counted by "kind/role". The counts below take an ordinary turn's kind name to be
  // empty, so typed prompts count as "/user".
  std::multiset<std::string> kinds;
  // Pointers into the blocks of `turns`. They stay valid because `parsed` is not changed
  // afterwards.
  std::vector<const Block*> tasks;
  for (const Turn& t : turns) {
    kinds.insert(std::string(turn_kind_name(t.kind)) + "/" + t.role);
    // Without the option, no turn that comes out is a sidechain.
    EXPECT_FALSE(t.sidechain);
    for (const Block& b : t.blocks) {
      if (b.kind == Block::Kind::tool_use && b.name == "Task") tasks.push_back(&b);
    }
  }
  EXPECT_EQ(kinds.count("/user"), 8u);  // typed prompts
  EXPECT_EQ(kinds.count("queued/user"), 1u);
  EXPECT_EQ(kinds.count("command/user"), 6u);
  EXPECT_EQ(kinds.count("interrupted/user"), 2u);
  EXPECT_EQ(kinds.count("compact/system"), 1u);
  EXPECT_EQ(kinds.count("compact/user"), 1u);
  // Replies split over several records merge into one turn, so this equals the number of distinct
  // assistant message ids.
  EXPECT_EQ(kinds.count("/assistant"), 19u);  // one per message id
  // The older sub-agent is known by its Task's id, the newer by its own.
  ASSERT_EQ(tasks.size(), 2u);
  // Tasks are listed in file order. The first, older one has no agentId of its own, so its
  // tool-use id also serves as its agent id, as in the sidechain case above.
  EXPECT_TRUE(tasks[0]->id.starts_with("toolu_01"));
  EXPECT_EQ(tasks[0]->agent_id, tasks[0]->id);
  // The newer Task's agent comes from its result's toolUseResult.agentId, as in the table case of
  // that name.
  EXPECT_EQ(tasks[1]->agent_id, "a3f9c21e");

  // With sidechains: the older sub-agent's seven turns, all tied to it.
  TranscriptReadOptions with_sidechains;
  with_sidechains.sidechains = true;
  auto all = parse_transcript(dir + "real_traits.jsonl", with_sidechains);
  ASSERT_TRUE(all.ok());
  // Every sidechain turn in the main file must be tied to the older Task, whether it was matched
  // by its prompt or reached through its chain of parents.
  std::size_t side = 0;
  for (const Turn& t : *all) {
    if (!t.sidechain) continue;
    ++side;
    EXPECT_EQ(t.agent_id, tasks[0]->id);
  }
  EXPECT_EQ(side, 7u);
  // Reading sidechains only adds turns: every main-file turn is still present, plus exactly the
  // seven.
  EXPECT_EQ(all->size(), turns.size() + side);

  // In the sub-agent's own file every record carries agentId. So each turn is a sidechain tied to
  // that id, and with the option set none are dropped.
  auto agent = parse_transcript(dir + "agent-a3f9c21e.jsonl", with_sidechains);
  ASSERT_TRUE(agent.ok());
  ASSERT_EQ(agent->size(), 5u);
  for (const Turn& t : *agent) {
    EXPECT_TRUE(t.sidechain);
    EXPECT_EQ(t.agent_id, "a3f9c21e");
  }
}

}  // namespace
}  // namespace vorda
