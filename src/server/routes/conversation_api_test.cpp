// The entity tags and conditional GETs of the conversation, thread-list
// and session-list answers, called directly on the handlers with a
// temporary HOME.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/entity_tag.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "state.h"
#include "tmux/tmux.h"
#include "transcripts/thread_owners.h"
#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

using transcript_testing::record;
using testing_support::ScopedHome;

// Builds a bare GET request to call a handler directly. The If-None-Match header is added only
// when a value is given, so nullopt sends an unconditional request, which is not the same as
// sending an empty header.
HttpRequest get(const std::string& target,
                std::optional<std::string> if_none_match = std::nullopt) {
  HttpRequest request;
  request.method = "GET";
  request.target = target;
  if (if_none_match) request.headers.emplace_back("If-None-Match", *if_none_match);
  return request;
}

// Returns the value of the first ETag header, or an empty string when there is none. The tests
// read the empty string as "untagged", which is what every error answer must be.
std::string etag_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "ETag") return value;
  }
  return "";
}

// Clearing the turn cache before and after each test keeps cached turns and parse counts from
// leaking between tests. Each test also gets its own temporary HOME from the ScopedHome member.
class ConversationEtagTest : public ::testing::Test {
 protected:
  void SetUp() override { turn_cache_clear_for_tests(); }
  void TearDown() override { turn_cache_clear_for_tests(); }
  ScopedHome home;
};

TEST_F(ConversationEtagTest, UnchangedIs304AndAnAppendIs200WithANewTag) {
  home.write("c", record("user", R"("one")"));
  // The time is pinned so the append below can keep exactly the same time, leaving the size as the
  // only thing that changed.
  home.set_mtime("c", 1700000000, 5);
  HttpResponse first = handle_conversation(get("/api/conversation/c"));
  ASSERT_EQ(first.status, 200);
  const std::string tag = etag_of(first);
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');

  // This count is compared at the end. The touch must force the turns to be parsed again, so the
  // final count has to exceed this reading.
  const std::uint64_t parses = turn_cache_parse_count();
  // Each header must count as a hit on the stored tag: the exact tag, its weak "W/" form, a
  // comma-separated list that holds it, and the wildcard. A 304 still carries the tag and no body.
  for (const std::string& header : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    HttpResponse again = handle_conversation(get("/api/conversation/c", header));
    EXPECT_EQ(again.status, 304) << header;
    EXPECT_EQ(again.payload_size(), 0u);
    EXPECT_EQ(etag_of(again), tag);
  }
  // A tag naming anything else is a miss, so the full 200 answer is sent.
  EXPECT_EQ(handle_conversation(get("/api/conversation/c", "\"other\"")).status, 200);

  // An append at the same modification time: a new size, a new answer.
  home.append("c", record("assistant", R"("two")"));
  home.set_mtime("c", 1700000000, 5);
  HttpResponse appended = handle_conversation(get("/api/conversation/c", tag));
  ASSERT_EQ(appended.status, 200);
  EXPECT_NE(etag_of(appended), tag);
  EXPECT_NE(appended.payload().find("two"), std::string::npos);

  // A touch alone changes the tag too; the turns are parsed again.
  const std::string appended_tag = etag_of(appended);
  // Only the second part of the time moves, from 5 to 6. The size stays, yet the tag must still
  // change.
  home.set_mtime("c", 1700000000, 6);
  HttpResponse touched = handle_conversation(get("/api/conversation/c", appended_tag));
  EXPECT_EQ(touched.status, 200);
  EXPECT_NE(etag_of(touched), appended_tag);
  EXPECT_GT(turn_cache_parse_count(), parses);
}

TEST_F(ConversationEtagTest, RewriteThroughARenameChangesTheTag) {
  home.write("r", record("user", R"("same")"));
  home.set_mtime("r", 1700000000, 0);
  const std::string tag = etag_of(handle_conversation(get("/api/conversation/r")));
  // Same size and time, but a new file (a new inode).
  const auto path = home.transcript("r");
  // "SAME" is as long as "same", so the record's size is unchanged. The payload check at the end
  // proves the new content was read, not served from the cache for the old file.
  home.write("r-new", record("user", R"("SAME")"));
  std::filesystem::rename(home.transcript("r-new"), path);
  home.set_mtime("r", 1700000000, 0);
  HttpResponse after = handle_conversation(get("/api/conversation/r", tag));
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(etag_of(after), tag);
  EXPECT_NE(after.payload().find("SAME"), std::string::npos);
}

TEST_F(ConversationEtagTest, OptionsShapeTheTag) {
  home.write("o", record("user", R"("x")"));
  // The same transcript fetched with and without sidechains=1 must produce two different tags.
  const std::string plain = etag_of(handle_conversation(get("/api/conversation/o")));
  const std::string side =
      etag_of(handle_conversation(get("/api/conversation/o?sidechains=1")));
  EXPECT_NE(plain, side);
  // One option's tag does not validate the other's answer.
  EXPECT_EQ(handle_conversation(get("/api/conversation/o?sidechains=1", plain)).status, 200);
  // Errors carry no tag.
  HttpResponse missing = handle_conversation(get("/api/conversation/nope", "*"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(etag_of(missing), "");
}

nlohmann::json body_of(const HttpResponse& response) {
  // Parsing throws if the payload is not JSON, which fails the calling test.
  return nlohmann::json::parse(response.payload());
}

// One record of a reply written block by block: records sharing `id` are
// one turn.
std::string reply_part(const std::string& id, const std::string& text) {
  // The id and text are spliced in without JSON escaping, so callers must pass plain text with no
  // quotes or backslashes.
  return R"({"type":"assistant","message":{"id":")" + id +
         R"(","role":"assistant","content":[{"type":"text","text":")" + text +
         "\"}]}}\n";
}

class ConversationDeltaTest : public ConversationEtagTest {
 protected:
  // Every fetch targets transcript "d" and expects a 200. On failure the query and the body are
  // reported.
  nlohmann::json fetch(const std::string& query) {
    HttpResponse r = handle_conversation(get("/api/conversation/d" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.payload();
    return body_of(r);
  }
  // What a reader holding `held` turns has after applying a delta.
  static nlohmann::json apply(nlohmann::json held, const nlohmann::json& delta) {
    // Drops the held turns from the delta's start onward, then appends the delta's turns. For
    // example, holding 2 turns, a delta with start 1 and two turns leaves turn 0 plus the two new
    // ones, 3 in all. `held` is taken by value, so the caller's copy is untouched.
    held.erase(held.begin() + delta["start"].get<std::ptrdiff_t>(), held.end());
    for (const auto& turn : delta["turns"]) held.push_back(turn);
    return held;
  }
};

TEST_F(ConversationDeltaTest, SplitReplyStraddlingTheReadersCopyIsSentAgain) {
  // A prompt plus the first record of reply m1 gives two turns.
  home.write("d", record("user", R"("question")") + reply_part("m1", "part one"));
  const nlohmann::json first = fetch("?since=0");
  EXPECT_EQ(first["start"], 0);
  EXPECT_EQ(first["total"], 2);
  EXPECT_FALSE(first.contains("reset"));
  const std::string rev1 = first["rev"];
  nlohmann::json held = first["turns"];
  ASSERT_EQ(held.size(), 2u);

  // The reply's second record, then a new prompt: turn 1 grew.
  home.append("d", reply_part("m1", "part two") + record("user", R"("next")"));
  // The reader holds 2 turns under rev1. Turn 1 has grown, so the answer starts at 1 instead of 2.
  // It resends the reply, now with 2 blocks, plus the new prompt, for a total of 3.
  const nlohmann::json second = fetch("?since=2&rev=" + rev1);
  EXPECT_EQ(second["start"], 1);
  EXPECT_EQ(second["total"], 3);
  ASSERT_EQ(second["turns"].size(), 2u);
  EXPECT_EQ(second["turns"][0]["blocks"].size(), 2u);
  held = apply(held, second);
  // Applying the delta must give exactly what a full fetch returns now.
  EXPECT_EQ(held, fetch("")["turns"]);

  // A poll that finds nothing new gets no turns; the same from an older
  // reading of the line still gets the grown reply.
  const std::string rev2 = second["rev"];
  const nlohmann::json idle = fetch("?since=3&rev=" + rev2);
  EXPECT_EQ(idle["start"], 3);
  EXPECT_TRUE(idle["turns"].empty());
  EXPECT_EQ(fetch("?since=2&rev=" + rev1)["start"], 1);

  // A plain prompt appended: the delta starts at the end of the copy.
  home.append("d", record("assistant", R"("answer")"));
  // This record forms a new turn and leaves turn 2 alone, so the delta starts at the held count,
  // 3.
  const nlohmann::json third = fetch("?since=3&rev=" + rev2);
  EXPECT_EQ(third["start"], 3);
  EXPECT_EQ(apply(held, third), fetch("")["turns"]);
}

TEST_F(ConversationDeltaTest, CopiesThatCannotBeContinuedAreReset) {
  home.write("d", record("user", R"("one")") + record("assistant", R"("two")"));
  // The full answer is the reference: every reset below must send all of these turns, starting at
  // 0.
  const nlohmann::json full = fetch("");
  const nlohmann::json first = fetch("?since=0");
  const std::string rev = first["rev"];
  EXPECT_EQ(first["turns"], full["turns"]);

  struct Case {
    std::string query;
    const char* why;
  };
  const Case cases[] = {
      {"?since=3&rev=" + rev, "more turns held than there are"},
      {"?since=1", "turns held without a rev"},
      {"?since=1&rev=junk", "a malformed rev"},
      {"?since=1&rev=1-1", "a rev of another line"},
      {"?since=1&rev=" + rev + "9", "a rev from the future"},
  };
  // Each case must set reset, start at 0 and carry every turn. The reader then replaces its copy
  // instead of applying a delta.
  for (const Case& c : cases) {
    const nlohmann::json answer = fetch(c.query);
    EXPECT_EQ(answer["reset"], true) << c.why;
    EXPECT_EQ(answer["start"], 0) << c.why;
    EXPECT_EQ(answer["turns"], full["turns"]) << c.why;
  }

  // Rewritten shorter (a new line of readings): the old rev is a reset.
  home.write("d", record("user", R"("new")"));
  // since=2 also exceeds the new total of 1. The text "new" in the answer shows the rewritten
  // content was sent.
  const nlohmann::json rewritten = fetch("?since=2&rev=" + rev);
  EXPECT_EQ(rewritten["reset"], true);
  EXPECT_EQ(rewritten["total"], 1);
  EXPECT_EQ(rewritten["turns"][0]["blocks"][0]["text"], "new");

  // A since that is not a number, or is negative, is a bad request (400), not a reset.
  EXPECT_EQ(handle_conversation(get("/api/conversation/d?since=x")).status, 400);
  EXPECT_EQ(handle_conversation(get("/api/conversation/d?since=-1")).status, 400);
}

TEST_F(ConversationDeltaTest, KeysAndTagsOfADelta) {
  home.write("d", record("user", R"("one")"));
  HttpResponse plain = handle_conversation(get("/api/conversation/d"));
  // Without since the body begins with the turns key, so the plain answer has no rev, start or
  // total.
  EXPECT_EQ(plain.payload().rfind("{\"turns\":[", 0), 0u) << "unchanged without since";
  HttpResponse delta = handle_conversation(get("/api/conversation/d?since=0"));
  const std::string text = delta.payload();
  // Keys in ascending order, the turns in the cached compact form.
  EXPECT_EQ(text.substr(0, 8), "{\"rev\":\"");
  EXPECT_NE(text.find("\",\"start\":0,\"total\":1,\"turns\":[{\"blocks\":"), std::string::npos);
  EXPECT_NE(text.find("null}],\"usage\":{\"cache_read_tokens\":0,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 13), "},\"uuid\":\"d\"}");
  // Re-dumping the parsed text reproduces it byte for byte only if it is compact with keys in
  // sorted order, since nlohmann::json sorts object keys by default.
  EXPECT_EQ(nlohmann::json::parse(text).dump(), text);

  // These five requests differ only in since, rev or sidechains, and every tag must be distinct.
  // Revs 1-2 and 1-3 differ in a single character.
  const std::string tags[] = {
      etag_of(plain), etag_of(delta),
      etag_of(handle_conversation(get("/api/conversation/d?since=1&rev=1-2"))),
      etag_of(handle_conversation(get("/api/conversation/d?since=1&rev=1-3"))),
      etag_of(handle_conversation(get("/api/conversation/d?since=0&sidechains=1")))};
  for (std::size_t i = 0; i < std::size(tags); ++i) {
    // Compares every pair, ten pairs for five tags.
    for (std::size_t j = i + 1; j < std::size(tags); ++j) EXPECT_NE(tags[i], tags[j]);
  }
  // A delta's own tag validates a repeat of the same delta request.
  EXPECT_EQ(handle_conversation(get("/api/conversation/d?since=0", etag_of(delta))).status, 304);
}

// Pages polling the session list together: one tmux call between them.
TEST(SessionsList, ConcurrentRequestsShareOneTmuxCall) {
  ScopedHome home;
  testing_support::TempDir bin("vorda-slow-tmux");
  const std::string script = bin.path().string() + "/tmux";
  // The fake tmux waits 0.3 s before printing one session. That is long enough for all sixteen
  // requests to arrive while the first call is still running.
  std::ofstream(script) << "#!/bin/sh\nsleep 0.3\necho 'a: 1 windows'\n";
  ::chmod(script.c_str(), 0755);
  // Putting the fake's directory first in PATH makes it the tmux that gets run.
  testing_support::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

  constexpr int kRequests = 16;
  const std::uint64_t calls = tmux_list_sessions_call_count();
  // The latch releases the threads only once all sixteen have arrived, so the requests start
  // together.
  std::latch start(kRequests);
  // Each thread writes only its own slot, so no lock is needed. The joins finish before any status
  // is read.
  std::vector<int> statuses(kRequests);
  std::vector<std::thread> workers;
  for (int i = 0; i < kRequests; ++i) {
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = handle_sessions(get("/api/sessions")).status;
    });
  }
  for (std::thread& t : workers) t.join();
  // Sixteen requests must add exactly one call.
  EXPECT_EQ(tmux_list_sessions_call_count(), calls + 1);
  for (int status : statuses) EXPECT_EQ(status, 200);
}

// A state file of the listed sessions, a private tmux server and an empty
// turn cache and owner map.
class ListEtagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    turn_cache_clear_for_tests();
    clear_thread_owners();
  }
  void TearDown() override {
    turn_cache_clear_for_tests();
    clear_thread_owners();
  }

  // A session whose name, label and slug are all `name`, created and last active at the same fixed
  // time. A given uuid binds it to that transcript.
  static Session session(const std::string& name,
                         std::optional<std::string> uuid = std::nullopt) {
    Session s;
    s.tmux_name = name;
    s.label = name;
    s.label_slug = name;
    s.created_at = Timestamp::from_unix_seconds(1700000000);
    s.last_activity = s.created_at;
    s.transcript_uuid = std::move(uuid);
    return s;
  }
  void save(const State& state) { ASSERT_TRUE(save_state(state).ok()); }
  // Loads the state, applies the change and saves it. A failed ASSERT here returns from this
  // helper only, not from the calling test.
  void change_state(const std::function<void(State&)>& change) {
    auto state = load_state();
    ASSERT_TRUE(state.ok());
    change(*state);
    save(*state);
  }

  // Asks for the thread list of one session. `tag`, when set, becomes If-None-Match.
  HttpResponse threads(const std::string& name, std::optional<std::string> tag = {}) {
    return handle_conversation_threads(
        get("/api/conversation/threads?tmux_name=" + name, std::move(tag)));
  }

  // Polls with `tag`: expects a 200 under a new tag, and that tag to
  // answer 304 with no body. Returns the new answer.
  template <typename Handler>
  static HttpResponse expect_new_answer(Handler poll, const std::string& tag) {
    HttpResponse fresh = poll(tag);
    EXPECT_EQ(fresh.status, 200);
    EXPECT_NE(etag_of(fresh), "");
    EXPECT_NE(etag_of(fresh), tag);
    HttpResponse again = poll(etag_of(fresh));
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.payload_size(), 0u);
    EXPECT_EQ(etag_of(again), etag_of(fresh));
    return fresh;
  }

  ScopedHome home;
  testing_support::PrivateTmuxServer tmux;
};

// A fragment spliced into a record as an extra entrypoint field. The unbound list's candidate
// thread files below are written with it.
const std::string kSdkCli = R"(,"entrypoint":"sdk-cli")";

TEST_F(ListEtagTest, BoundThreadIsTaggedByTranscriptCseAndBridge) {
  // Session "s" is bound to transcript "b".
  save(State{{session("s", "b")}, std::nullopt, {}});
  home.write("b", record("user", R"("one")"));
  home.set_mtime("b", 1700000100, 0);
  auto poll = [&](const std::string& tag) { return threads("s", tag); };

  HttpResponse first = threads("s");
  ASSERT_EQ(first.status, 200);
  const std::string tag = etag_of(first);
  ASSERT_FALSE(tag.empty());
  // modified_at is the clock on every answer; the tag stays.
  EXPECT_EQ(etag_of(threads("s")), tag);

  // An unchanged transcript answers before the turn cache is asked.
  turn_cache_clear_for_tests();
  const std::uint64_t parses = turn_cache_parse_count();
  HttpResponse unchanged = threads("s", tag);
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.payload_size(), 0u);
  // No turns were parsed to reach the 304, so it came from the file's metadata alone.
  EXPECT_EQ(turn_cache_parse_count(), parses);

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* key;
    nlohmann::json value;
  };
  const Change changes[] = {
      {"an append at the same time",
       [&] {
         home.append("b", record("assistant", R"("two")"));
         home.set_mtime("b", 1700000100, 0);
       },
       "turn_count", 2},
      {"a cse id learnt",
       [&] { change_state([](State& st) { st.threads_cse["b"] = "cse_1"; }); },
       "cse_id", "cse_1"},
      {"a bridge id written",
       [&] {
         // A file under .claude/sessions whose sessionId is "b" supplies that thread's bridge id.
         testing_support::write_file(home.root() / ".claude/sessions/1.json",
                                     R"({"sessionId":"b","bridgeSessionId":"br_1"})");
       },
       "bridge_session_id", "br_1"},
  };
  // `held` moves forward after each change, so each step is checked against the tag from just
  // before it.
  std::string held = tag;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    HttpResponse fresh = expect_new_answer(poll, held);
    EXPECT_EQ(body_of(fresh)["threads"][0][c.key], c.value);
    held = etag_of(fresh);
  }

  // A transcript gone is an empty list, untagged, never a stale 304.
  std::filesystem::remove(home.transcript("b"));
  HttpResponse gone = threads("s", held);
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(etag_of(gone), "");
  EXPECT_TRUE(body_of(gone)["threads"].empty());
}

TEST_F(ListEtagTest, UnboundListIsTaggedByItsCandidateFiles) {
  // Session "u" has no transcript, so its list is built from the candidate files.
  save(State{{session("u")}, std::nullopt, {}});
  home.write("t1", record("user", R"("first")", kSdkCli));
  home.set_mtime("t1", 1700000100, 0);
  auto poll = [&](const std::string& tag) { return threads("u", tag); };
  HttpResponse first = threads("u");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(body_of(first)["threads"].size(), 1u);
  std::string held = etag_of(first);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(etag_of(threads("u")), held);

  struct Change {
    const char* what;
    std::function<void()> make;
    bool changes_list;
  };
  const Change changes[] = {
      {"a new thread file",
       [&] {
         home.write("t2", record("user", R"("second")", kSdkCli));
         home.set_mtime("t2", 1700000200, 0);
       },
       true},
      {"an append at the same time",
       [&] {
         home.append("t1", record("assistant", R"("reply")"));
         home.set_mtime("t1", 1700000100, 0);
       },
       true},
      {"a cse id learnt",
       [&] { change_state([](State& st) { st.threads_cse["t1"] = "cse_1"; }); },
       true},
      {"a sub-agent's file", [&] { home.write("agent-a1", record("user", R"("sub")")); },
       false},
      {"a file older than the session",
       [&] {
         home.write("old", record("user", R"("old")", kSdkCli));
         // This file's time is earlier than the session's creation at 1700000000, and the list
         // must not change.
         home.set_mtime("old", 1600000000, 0);
       },
       false},
      {"another session's thread",
       [&] {
         // Recording "theirs" as owned by "other" keeps it off this session's list, so the tag
         // stays.
         record_thread_owners({{"theirs", "other"}});
         home.write("theirs", record("user", R"("theirs")", kSdkCli));
       },
       false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    if (c.changes_list) {
      held = etag_of(expect_new_answer(poll, held));
    } else {
      // For changes that leave the list alone, the tag held stays valid: a 304 with no body.
      HttpResponse same = threads("u", held);
      EXPECT_EQ(same.status, 304);
      EXPECT_EQ(same.payload_size(), 0u);
    }
  }
  // After all the changes two threads are listed. t2, which has the later time, comes first. t1
  // has the appended reply as its second turn, and its learnt cse id.
  const nlohmann::json listed = body_of(threads("u"))["threads"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["uuid"], "t2");
  EXPECT_EQ(listed[1]["turn_count"], 2);
  EXPECT_EQ(listed[1]["cse_id"], "cse_1");
}

TEST_F(ListEtagTest, SessionListTagLeavesOutOnlyTheClock) {
  save(State{{session("s1", "b")}, std::nullopt, {}});
  auto poll = [](const std::string& tag) { return handle_sessions(get("/api/sessions", tag)); };
  HttpResponse first = handle_sessions(get("/api/sessions"));
  HttpResponse second = handle_sessions(get("/api/sessions"));
  ASSERT_EQ(first.status, 200);
  std::string held = etag_of(first);
  ASSERT_FALSE(held.empty());
  // Two readings of the clock, one tag.
  EXPECT_NE(body_of(first)["now"], body_of(second)["now"]);
  EXPECT_EQ(etag_of(second), held);
  // The answer itself is what it was: compact, keys in order, `now` in it.
  const std::string text = first.payload();
  EXPECT_EQ(text.rfind("{\"now\":\"", 0), 0u);
  // Compact output with sorted keys: re-dumping the parsed text gives the same text.
  EXPECT_EQ(nlohmann::json::parse(text).dump(), text);

  struct Change {
    const char* what;
    std::function<void(State&)> make;
  };
  const Change changes[] = {
      {"a session added", [](State& st) { st.sessions.push_back(session("s2")); }},
      {"a session relabelled", [](State& st) { st.sessions[0].label = "renamed"; }},
      {"a cse id learnt", [](State& st) { st.threads_cse["b"] = "cse_1"; }},
      {"squad disabled",
       [](State& st) { st.qx_squad_disabled_at = Timestamp::from_unix_seconds(1700000300); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    change_state(c.make);
    // Each state change, saved through change_state, must give a new tag that then answers 304.
    held = etag_of(expect_new_answer(poll, held));
  }
}

TEST_F(ListEtagTest, ErrorsCarryNoTag) {
  save(State{{session("s")}, std::nullopt, {}});
  struct Case {
    const char* what;
    std::function<HttpResponse()> ask;
    int status;
  };
  const Case cases[] = {
      {"threads without a name", [&] { return threads("", "*"); }, 400},
      {"threads of no session", [&] { return threads("nope", "*"); }, 404},
      {"threads, broken state",
       [&] {
         // The state file is broken here and stays broken. The sessions case after this one
         // depends on it, so the order of cases matters.
         home.write_file("{not json");
         return threads("s", "*");
       },
       500},
      {"sessions, broken state",
       [&] { return handle_sessions(get("/api/sessions", "*")); }, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse r = c.ask();
    EXPECT_EQ(r.status, c.status);
    // Even with "*" as If-None-Match, every error is untagged and carries an error field.
    EXPECT_EQ(etag_of(r), "");
    EXPECT_TRUE(body_of(r).contains("error"));
  }
}

// A transcript that is there but refused is not "not found": the size cap
// answers 413; a missing one stays 404, whatever the endpoint.
TEST_F(ConversationEtagTest, ErrorStatusesFollowTheErrorsKind) {
  home.write("big", record("user", R"("one")"));
  // Sparse: over the cap without writing 32 MiB.
  ASSERT_EQ(::truncate(home.transcript("big").c_str(), 33 * 1024 * 1024), 0);
  struct Case {
    const char* target;
    int status;
    const char* says;
  };
  // The full and delta forms both hit the cap. A missing transcript asked for with an agent still
  // says "not found".
  const Case cases[] = {
      {"/api/conversation/big", 413, "cap"},
      {"/api/conversation/big?since=0", 413, "cap"},
      {"/api/conversation/gone", 404, "transcript not found: gone"},
      {"/api/conversation/gone?agent=a1", 404, "transcript not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = handle_conversation(get(c.target));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.payload().find(c.says), std::string::npos) << r.payload();
  }
  // The tool-result endpoint maps the same two errors to the same statuses.
  EXPECT_EQ(handle_conversation_tool_result("/api/conversation/big/tool_result/toolu_1").status,
            413);
  EXPECT_EQ(handle_conversation_tool_result("/api/conversation/gone/tool_result/toolu_1").status,
            404);
}

TEST(ErrorAnswer, StatusComesFromTheKindAndUnclassifiedFromTheEndpoint) {
  struct Case {
    Error error;
    int unclassified;
    int status;
  };
  const Case cases[] = {
      {Error(ErrorKind::refused, "Permission denied"), 404, 403},
      {Error(ErrorKind::too_large, "over the cap"), 404, 413},
      {Error(ErrorKind::not_found, "gone"), 500, 404},
      {Error(ErrorKind::timed_out, "tmux did not answer in 5 s"), 500, 504},
      {Error("disk on fire"), 404, 404},
      {Error("disk on fire"), 500, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message);
    // A classified kind sets its own status whatever the endpoint's default. An unclassified error
    // takes the default given, 404 or 500. The message becomes the body's error field either way.
    HttpResponse r = json_error(c.error, c.unclassified);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(nlohmann::json::parse(r.payload()).value("error", ""), c.error.message);
  }
}

TEST(IfNoneMatch, Lists) {
  struct Case {
    std::optional<std::string_view> header;
    bool hit;
  };
  const Case cases[] = {
      {std::nullopt, false},    {"", false},           {"\"a\"", true},
      {"\"b\"", false},         {"W/\"a\"", true},     {"\"b\" , \"a\"", true},
      {"*", true},              {"a", false},          {"\"a\"x", false},
  };
  for (const Case& c : cases) {
    // Matched against "\"a\"". No header or an empty one never hits, and neither does an unquoted
    // a or a tag with trailing characters. Spaces around a list's comma are allowed, and the weak
    // prefix and "*" both hit.
    EXPECT_EQ(if_none_match_hits(c.header, "\"a\""), c.hit)
        << (c.header ? *c.header : "(none)");
  }
}

}  // namespace
}  // namespace vorda
