// The conversation answer's entity tag and conditional GET, called
// directly on the handler with a temporary HOME.
#include <sys/stat.h>

#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/entity_tag.h"
#include "server/routes/handlers.h"
#include "tmux/tmux.h"
#include "transcripts/transcript_test_fixture.h"
#include "transcripts/turn_cache.h"

namespace vorda {
namespace {

using transcript_testing::record;
using testing_support::ScopedHome;

HttpRequest get(const std::string& target,
                std::optional<std::string> if_none_match = std::nullopt) {
  HttpRequest request;
  request.method = "GET";
  request.target = target;
  if (if_none_match) request.headers.emplace_back("If-None-Match", *if_none_match);
  return request;
}

std::string etag_of(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "ETag") return value;
  }
  return "";
}

class ConversationEtagTest : public ::testing::Test {
 protected:
  void SetUp() override { turn_cache_clear_for_tests(); }
  void TearDown() override { turn_cache_clear_for_tests(); }
  ScopedHome home;
};

TEST_F(ConversationEtagTest, UnchangedIs304AndAnAppendIs200WithANewTag) {
  home.write("c", record("user", R"("one")"));
  home.set_mtime("c", 1700000000, 5);
  HttpResponse first = handle_conversation(get("/api/conversation/c"));
  ASSERT_EQ(first.status, 200);
  const std::string tag = etag_of(first);
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');

  const std::uint64_t parses = turn_cache_parse_count();
  for (const std::string& header : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    HttpResponse again = handle_conversation(get("/api/conversation/c", header));
    EXPECT_EQ(again.status, 304) << header;
    EXPECT_EQ(again.payload_size(), 0u);
    EXPECT_EQ(etag_of(again), tag);
  }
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
  return nlohmann::json::parse(response.payload());
}

// One record of a reply written block by block: records sharing `id` are
// one turn.
std::string reply_part(const std::string& id, const std::string& text) {
  return R"({"type":"assistant","message":{"id":")" + id +
         R"(","role":"assistant","content":[{"type":"text","text":")" + text +
         "\"}]}}\n";
}

class ConversationDeltaTest : public ConversationEtagTest {
 protected:
  nlohmann::json fetch(const std::string& query) {
    HttpResponse r = handle_conversation(get("/api/conversation/d" + query));
    EXPECT_EQ(r.status, 200) << query << ": " << r.payload();
    return body_of(r);
  }
  // What a reader holding `held` turns has after applying a delta.
  static nlohmann::json apply(nlohmann::json held, const nlohmann::json& delta) {
    held.erase(held.begin() + delta["start"].get<std::ptrdiff_t>(), held.end());
    for (const auto& turn : delta["turns"]) held.push_back(turn);
    return held;
  }
};

TEST_F(ConversationDeltaTest, SplitReplyStraddlingTheReadersCopyIsSentAgain) {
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
  const nlohmann::json second = fetch("?since=2&rev=" + rev1);
  EXPECT_EQ(second["start"], 1);
  EXPECT_EQ(second["total"], 3);
  ASSERT_EQ(second["turns"].size(), 2u);
  EXPECT_EQ(second["turns"][0]["blocks"].size(), 2u);
  held = apply(held, second);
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
  const nlohmann::json third = fetch("?since=3&rev=" + rev2);
  EXPECT_EQ(third["start"], 3);
  EXPECT_EQ(apply(held, third), fetch("")["turns"]);
}

TEST_F(ConversationDeltaTest, CopiesThatCannotBeContinuedAreReset) {
  home.write("d", record("user", R"("one")") + record("assistant", R"("two")"));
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
  for (const Case& c : cases) {
    const nlohmann::json answer = fetch(c.query);
    EXPECT_EQ(answer["reset"], true) << c.why;
    EXPECT_EQ(answer["start"], 0) << c.why;
    EXPECT_EQ(answer["turns"], full["turns"]) << c.why;
  }

  // Rewritten shorter (a new line of readings): the old rev is a reset.
  home.write("d", record("user", R"("new")"));
  const nlohmann::json rewritten = fetch("?since=2&rev=" + rev);
  EXPECT_EQ(rewritten["reset"], true);
  EXPECT_EQ(rewritten["total"], 1);
  EXPECT_EQ(rewritten["turns"][0]["blocks"][0]["text"], "new");

  EXPECT_EQ(handle_conversation(get("/api/conversation/d?since=x")).status, 400);
  EXPECT_EQ(handle_conversation(get("/api/conversation/d?since=-1")).status, 400);
}

TEST_F(ConversationDeltaTest, KeysAndTagsOfADelta) {
  home.write("d", record("user", R"("one")"));
  HttpResponse plain = handle_conversation(get("/api/conversation/d"));
  EXPECT_EQ(plain.payload().rfind("{\"turns\":[", 0), 0u) << "unchanged without since";
  HttpResponse delta = handle_conversation(get("/api/conversation/d?since=0"));
  const std::string text = delta.payload();
  // Keys in ascending order, the turns in the cached compact form.
  EXPECT_EQ(text.substr(0, 8), "{\"rev\":\"");
  EXPECT_NE(text.find("\",\"start\":0,\"total\":1,\"turns\":[{\"blocks\":"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 13), "],\"uuid\":\"d\"}");
  EXPECT_EQ(nlohmann::json::parse(text).dump(), text);

  const std::string tags[] = {
      etag_of(plain), etag_of(delta),
      etag_of(handle_conversation(get("/api/conversation/d?since=1&rev=1-2"))),
      etag_of(handle_conversation(get("/api/conversation/d?since=1&rev=1-3"))),
      etag_of(handle_conversation(get("/api/conversation/d?since=0&sidechains=1")))};
  for (std::size_t i = 0; i < std::size(tags); ++i) {
    for (std::size_t j = i + 1; j < std::size(tags); ++j) EXPECT_NE(tags[i], tags[j]);
  }
  EXPECT_EQ(handle_conversation(get("/api/conversation/d?since=0", etag_of(delta))).status, 304);
}

// Pages polling the session list together: one tmux call between them.
TEST(SessionsList, ConcurrentRequestsShareOneTmuxCall) {
  ScopedHome home;
  testing_support::TempDir bin("vorda-slow-tmux");
  const std::string script = bin.path().string() + "/tmux";
  std::ofstream(script) << "#!/bin/sh\nsleep 0.3\necho 'a: 1 windows'\n";
  ::chmod(script.c_str(), 0755);
  testing_support::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

  constexpr int kRequests = 16;
  const std::uint64_t calls = tmux_list_sessions_call_count();
  std::latch start(kRequests);
  std::vector<int> statuses(kRequests);
  std::vector<std::thread> workers;
  for (int i = 0; i < kRequests; ++i) {
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = handle_sessions().status;
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(tmux_list_sessions_call_count(), calls + 1);
  for (int status : statuses) EXPECT_EQ(status, 200);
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
    EXPECT_EQ(if_none_match_hits(c.header, "\"a\""), c.hit)
        << (c.header ? *c.header : "(none)");
  }
}

}  // namespace
}  // namespace vorda
