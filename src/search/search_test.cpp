/*
 * Tests the search path end to end: transcripts are written under a scoped home, read by a
 * SearchIndexer, and queried through run_search, with direct checks of fts_query_of and
 * search_answer_json beside them. The helpers build transcript records as JSON lines (prompts,
 * replies, tool results, sub-agent records) so each test states only its words. Hit turns are
 * checked against load_conversation, and SetUp clears the turn cache before every fixture test.
 * The fixture's index() and search() record a failure yet still return an empty value, so a test
 * goes on to report what it saw.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "search/search.h"
#include "search/search_db.h"
#include "search/search_indexer.h"
#include "search/search_query.h"
#include "test_support.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedHome;
using nlohmann::json;

// Every record ends in a line feed; a record still missing it is not read yet (see
// ReadsOnlyWhatWasAppendedAndReindexesARewrite).
std::string line(const json& record) { return record.dump() + "\n"; }

std::string prompt(const std::string& text, const std::string& at = "2026-01-02T03:04:05Z") {
  return line({{"type", "user"}, {"timestamp", at},
               {"message", {{"role", "user"}, {"content", text}}}});
}

std::string reply(const std::string& id, const json& content) {
  return line({{"type", "assistant"}, {"timestamp", "2026-01-02T03:04:06Z"},
               {"message", {{"id", id}, {"role", "assistant"}, {"content", content}}}});
}

// `extra` is merged into the record's top level, which is how the "toolUseResult" with an
// "agentId" links the Task call's result to the sub-agent.
std::string result(const std::string& tool_use_id, const std::string& text,
                   const json& extra = json::object()) {
  json record = {{"type", "user"}, {"timestamp", "2026-01-02T03:04:07Z"},
                 {"message", {{"role", "user"},
                              {"content", json::array({{{"type", "tool_result"},
                                                        {"tool_use_id", tool_use_id},
                                                        {"content", text}}})}}}};
  record.update(extra);
  return line(record);
}

constexpr const char* kUuid = "11111111-2222-3333-4444-555555555555";
constexpr const char* kAgent = "a1b2c3";

// A conversation with a word in each place a text can be: a prompt, an
// answer, a tool's input and output, and a sub-agent's own file.
std::string conversation() {
  // Each animal word is in exactly one place, so a search for it must give exactly one hit whose
  // role and turn can be checked; "ocelot" is only in a thinking block.
  return prompt("please fix the flamingo bug in the parser") +
         reply("m1", json::array({{{"type", "thinking"}, {"thinking", "secret ocelot"}},
                                  {{"type", "text"}, {"text", "Looking at the zebra module"}},
                                  {{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"},
                                   {"input", {{"command", "grep -rn walrus src/"}}}}})) +
         result("t1", "src/a.cpp:12: pelican found here") +
         reply("m2", json::array({{{"type", "tool_use"}, {"id", "t2"}, {"name", "Task"},
                                   {"input", {{"prompt", "look for birds"},
                                              {"subagent_type", "general-purpose"}}}}})) +
         result("t2", "done", {{"toolUseResult", {{"agentId", kAgent}}}}) +
         reply("m3", json::array({{{"type", "text"}, {"text", "All fixed."}}}));
}

// A sub-agent's record carries "isSidechain" and the same agentId as the result of the Task call
// in conversation().
std::string subagent_record(const std::string& type, const json& content) {
  return line({{"type", type}, {"isSidechain", true}, {"agentId", kAgent},
               {"timestamp", "2026-01-02T03:05:00Z"},
               {"message", {{"role", type}, {"content", content}}}});
}

class SearchIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { turn_cache_clear_for_tests(); }

  std::string db_path() const { return (home_.dir() / "search.db").string(); }

  // The sub-agent's file lies beside the conversation under projects/<uuid>/subagents/, named
  // after kAgent; its assistant text is what FindsEachKindOfTextAtTheConversationsTurn searches
  // for.
  void write_subagent(const std::string& text) const {
    testing_support::write_file(
        home_.projects() / kUuid / "subagents" / (std::string("agent-") + kAgent + ".jsonl"),
        subagent_record("user", "look for birds") +
            subagent_record("assistant", json::array({{{"type", "text"}, {"text", text}}})));
  }

  // A failed pass is reported through EXPECT with its message and yields default stats, so checks
  // on bytes or file counts fail visibly instead of crashing.
  IndexPassStats index() {
    auto pass = indexer_.update();
    EXPECT_TRUE(pass) << (pass ? "" : pass.error().message);
    return pass ? *pass : IndexPassStats{};
  }

  std::vector<SearchHit> search(const std::string& words, int limit = 20) {
    auto found = run_search(words, limit);
    EXPECT_TRUE(found) << words << ": " << (found ? "" : found.error().message);
    return found ? found->hits : std::vector<SearchHit>{};
  }

  ScopedHome home_;
  // home_ is declared before indexer_, so it is constructed first and its directories exist when
  // the indexer is given their paths; swapping the two members would hand the indexer paths of a
  // home not yet made.
  SearchIndexer indexer_{(home_.dir() / "search.db").string(), home_.projects().string()};
};

TEST_F(SearchIndexTest, FindsEachKindOfTextAtTheConversationsTurn) {
  home_.write(kUuid, conversation());
  write_subagent("the sub-agent saw a narwhal");
  index();
  auto turns = load_conversation(kUuid);
  ASSERT_TRUE(turns);

  struct Case {
    const char* word;
    const char* role;
    bool from_subagent;
  };
  const Case cases[] = {
      {"flamingo", "user", false},  {"zebra", "assistant", false},
      {"walrus", "tool", false},    {"pelican", "tool", false},
      {"narwhal", "assistant", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto hits = search(c.word);
    ASSERT_EQ(hits.size(), 1u);
    const SearchHit& hit = hits[0];
    EXPECT_EQ(hit.uuid, kUuid);
    EXPECT_EQ(hit.role, c.role);
    EXPECT_NE(hit.snippet.find(std::string("<mark>") + c.word + "</mark>"), std::string::npos)
        << hit.snippet;
    ASSERT_TRUE(hit.turn);
    // The turn is bounds-checked before it is used as an index into the conversation's turns.
    ASSERT_LT(static_cast<std::size_t>(*hit.turn), turns->size());
    const Turn& turn = (*turns)[static_cast<std::size_t>(*hit.turn)];
    if (c.from_subagent) {
      // A sub-agent's text opens at the call that started the agent.
      EXPECT_EQ(hit.agent, kAgent);
      bool has_call = false;
      // For a sub-agent's text, the hit's turn must hold the block whose agent_id is the agent,
      // i.e. the Task call that started it.
      for (const Block& b : turn.blocks) has_call = has_call || b.agent_id == kAgent;
      EXPECT_TRUE(has_call);
    } else {
      EXPECT_TRUE(hit.agent.empty());
      // The turn the conversation endpoint numbers the same way holds the
      // text (in full, or in the one-line view of a tool call or result).
      std::string shown;
      // Text, summary and name together cover both full texts and the one-line views of tool calls
      // and results, so "walrus" (a Bash command) and "pelican" (its output) are both found.
      for (const Block& b : turn.blocks) shown += b.text + b.summary + b.name;
      EXPECT_NE(shown.find(c.word), std::string::npos) << shown;
    }
  }
  EXPECT_TRUE(search("ocelot").empty()) << "thinking is not searchable";
  EXPECT_EQ(search("flamingo")[0].at, "2026-01-02T03:04:05Z");
}

// Three prompts with one timestamp: "brown" is in two, "quick" in two, and "bear" and "grey wolf"
// in one each.
TEST_F(SearchIndexTest, QuerySyntaxWorksAsFts5HasIt) {
  home_.write(kUuid, prompt("the quick brown fox jumps") + prompt("the slow brown bear sleeps") +
                         prompt("a quick grey wolf runs"));
  index();
  struct Case {
    const char* query;
    std::size_t hits;
  };
  // Worked counts: "brown -bear" keeps only the fox prompt (1), "quick -\"grey wolf\"" drops the
  // wolf prompt (1), "brown -sl*" drops "slow" (1), and "quick OR bear" matches all three.
  const Case cases[] = {
      {"brown", 2},
      {"brown quick", 1},              // every word
      {"\"quick brown\"", 1},          // a phrase, in order
      {"\"brown quick\"", 0},
      {"qui*", 2},                     // a prefix
      {"qu", 0},                       // no prefix without the star
      {"brown -bear", 1},              // a word left out
      {"quick -\"grey wolf\"", 1},     // a phrase left out
      {"quick OR bear", 3},
      {"brown -sl*", 1},               // a prefix left out
      {"fox.jumps", 1},                // punctuation: a phrase of the parts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(c.query).size(), c.hits) << c.query;
  }
  EXPECT_EQ(search("brown", 1).size(), 1u) << "the limit holds";
  // Newest first.
  auto both = search("brown");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].snippet.find("bear"), std::string::npos);
}

// Exclusions move after the rest, which is put in parentheses: "-bar foo -baz" gives "(foo) NOT
// bar NOT baz". A query with no exclusion passes unchanged, a word holding syntax characters
// becomes a quoted phrase, and doubled quotes inside a phrase are kept as typed.
TEST(SearchQueryTest, TranslatesExclusionsAndQuotesSyntax) {
  struct Case {
    const char* words;
    const char* fts;
  };
  const Case cases[] = {
      {"foo", "foo"},
      {"foo bar", "foo bar"},
      {"foo -bar", "(foo) NOT bar"},
      {"-bar foo -baz", "(foo) NOT bar NOT baz"},
      {"foo -\"a b\"", "(foo) NOT \"a b\""},
      {"foo*", "foo*"},
      {"std::string", "\"std::string\""},
      {"a-b", "\"a-b\""},
      {"say \"he said \"\"hi\"\"\"", "say \"he said \"\"hi\"\"\""},
      {"(a OR b) c", "(a OR b) c"},
      {"NEAR(a b, 3)", "NEAR(a b, 3)"},
  };
  for (const Case& c : cases) {
    auto fts = fts_query_of(c.words);
    ASSERT_TRUE(fts) << c.words << ": " << fts.error().message;
    EXPECT_EQ(*fts, c.fts) << c.words;
  }
}

TEST_F(SearchIndexTest, BadQueriesAreBadInputWithTheReason) {
  home_.write(kUuid, prompt("something"));
  // The query is refused as bad_input before any index exists, so a bad query is never taken for a
  // missing database.
  auto before_index = run_search("foo AND", 20);
  ASSERT_FALSE(before_index);
  EXPECT_EQ(before_index.error().kind, ErrorKind::bad_input) << "checked without an index too";
  index();
  // The cases cover an unclosed quote, exclusions only, an empty and an all-blank query, and four
  // that FTS5's grammar rejects; each must be bad_input with a message that is not empty.
  for (const char* words : {"\"unclosed", "-only", "", "   ", "foo AND", "(foo", "foo OR OR bar",
                            "NEAR(a b"}) {
    auto found = run_search(words, 20);
    ASSERT_FALSE(found) << words;
    EXPECT_EQ(found.error().kind, ErrorKind::bad_input) << words << ": " << found.error().message;
    EXPECT_FALSE(found.error().message.empty());
  }
}

TEST_F(SearchIndexTest, ReadsOnlyWhatWasAppendedAndReindexesARewrite) {
  const std::string first = prompt("alpha one") + reply("m1", json::array({{{"type", "text"}, {"text", "beta"}}}));
  home_.write(kUuid, first);
  // The first pass reads every byte; the second finds the file unchanged and indexes no file.
  EXPECT_EQ(index().bytes, first.size());
  EXPECT_EQ(index().files_indexed, 0u) << "nothing changed";

  // A line still being written waits for its line feed.
  const std::string appended = prompt("gamma later");
  // The appended prompt lacks only its final line feed, so the pass must leave it unread until the
  // line feed arrives.
  home_.append(kUuid, appended.substr(0, appended.size() - 1));
  index();
  EXPECT_TRUE(search("gamma").empty());
  home_.append(kUuid, "\n");
  // Only the appended bytes are read, not the whole file again.
  EXPECT_EQ(index().bytes, appended.size());
  auto hits = search("gamma");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].turn, 2);
  EXPECT_EQ(search("alpha").size(), 1u) << "no texts twice";

  // A new indexer (a restarted daemon) numbers turns on from the file.
  SearchIndexer again(db_path(), home_.projects().string());
  home_.append(kUuid, prompt("delta"));
  ASSERT_TRUE(again.update());
  hits = search("delta");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].turn, 3);

  // Rewritten shorter: the old texts go, the new ones count from turn 0.
  home_.write(kUuid, prompt("epsilon"));
  index();
  EXPECT_TRUE(search("alpha").empty());
  EXPECT_TRUE(search("delta").empty());
  ASSERT_EQ(search("epsilon").size(), 1u);
  EXPECT_EQ(search("epsilon")[0].turn, 0);

  // Rewritten in place and grown (the bytes before the old end differ):
  // read again in full.
  const std::string same = prompt("epsilom", "2026-01-02T03:04:09Z");
  home_.write(kUuid, same + prompt("zeta"));
  index();
  EXPECT_TRUE(search("epsilon").empty());
  EXPECT_EQ(search("epsilom").size(), 1u);

  // A transcript that is gone leaves the index.
  fs::remove(home_.transcript(kUuid));
  index();
  EXPECT_TRUE(search("zeta").empty());
}

TEST_F(SearchIndexTest, ADeletedIndexIsBuiltAgain) {
  home_.write(kUuid, prompt("flamingo"));
  EXPECT_TRUE(search("flamingo").empty()) << "no index yet: no hits, no error";
  index();
  ASSERT_EQ(search("flamingo").size(), 1u);
  // The WAL and shared-memory companions go too, so nothing of the old database remains; a search
  // then finds nothing without failing.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path() + suffix);
  EXPECT_TRUE(search("flamingo").empty());
  index();
  EXPECT_EQ(search("flamingo").size(), 1u);
  EXPECT_TRUE(fs::exists(db_path()));
}

TEST_F(SearchIndexTest, ACorruptIndexIsMovedAsideAndRebuiltWithOneLogLine) {
  home_.write(kUuid, prompt("flamingo"));
  fs::create_directories(home_.dir());
  // 8192 bytes of 'x' followed by text, where SQLite expects a database header.
  testing_support::write_file(db_path(), std::string(8192, 'x') + "not a database");
  ::testing::internal::CaptureStderr();
  index();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The move aside is logged in exactly one stderr line tagged "[search]".
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("[search]"), std::string::npos) << log;
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(home_.dir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("search.db.corrupt-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  // The moved-aside file keeps the damaged bytes; a new index is then built in its place and finds
  // the prompt.
  EXPECT_EQ(testing_support::read_file(home_.dir() / aside[0]).substr(0, 4), "xxxx");
  EXPECT_EQ(search("flamingo").size(), 1u);
}

TEST_F(SearchIndexTest, ACorruptIndexMetByAQueryIsNotAServerFault) {
  fs::create_directories(home_.dir());
  testing_support::write_file(db_path(), std::string(8192, 'x'));
  auto found = run_search("flamingo", 20);
  ASSERT_FALSE(found);
  // A query that meets a damaged file reports busy, not internal, and leaves the file where it is.
  EXPECT_EQ(found.error().kind, ErrorKind::busy);
  EXPECT_TRUE(fs::exists(db_path())) << "only the indexer replaces it";
}

TEST_F(SearchIndexTest, SnippetsAreEscapedWithOnlyMarksAsMarkup) {
  // The prompt holds HTML, quotes, an ampersand and a raw 0x01, the byte snippet_html reads as the
  // start of a match.
  home_.write(kUuid, prompt("<script>alert('x')</script> & \"flamingo\" <b>bold</b>\x01"));
  index();
  auto hits = search("flamingo");
  ASSERT_EQ(hits.size(), 1u);
  const std::string& s = hits[0].snippet;
  EXPECT_EQ(s.find("<script"), std::string::npos) << s;
  EXPECT_EQ(s.find("<b>"), std::string::npos) << s;
  EXPECT_NE(s.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;<mark>flamingo</mark>&quot;"),
            std::string::npos)
      << s;
  // Searching for the tag's name marks the word, never a tag.
  auto tag = search("script");
  ASSERT_EQ(tag.size(), 1u);
  // The word "script" is marked inside the escaped tag, so the only markup in the snippet is the
  // <mark> pair.
  EXPECT_NE(tag[0].snippet.find("&lt;<mark>script</mark>&gt;"), std::string::npos) << tag[0].snippet;
}

TEST(SearchAnswerTest, CarriesTheSessionOnlyWhenBound) {
  // The first hit has a turn, a time and a bound uuid; the second has no turn, an empty time and
  // an agent.
  SearchHit bound{"u1", 3, "user", "a <mark>b</mark>", "2026-01-02T03:04:05Z", ""};
  SearchHit unbound{"u2", std::nullopt, "tool", "x", "", "agent7"};
  json answer = search_answer_json("b", {bound, unbound}, {{"u1", "topic"}});
  // Keys come out in alphabetical order, as nlohmann::json's default object keeps them; the
  // unbound hit has no "at", "turn" or "tmux_name".
  EXPECT_EQ(answer.dump(),
            R"({"hits":[{"at":"2026-01-02T03:04:05Z","role":"user","snippet":"a <mark>b</mark>",)"
            R"("tmux_name":"topic","turn":3,"uuid":"u1"},{"agent":"agent7","role":"tool",)"
            R"("snippet":"x","uuid":"u2"}],"query":"b"})");
}

}  // namespace
}  // namespace vorda
