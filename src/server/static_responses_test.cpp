/*
 * Checks the prepared static answers end to end through a fixture built with one frame ancestor
 * and no --lan. Requests go through find, and the tests inspect the returned bytes. The helpers
 * build a request, pull a header value out of an answer's lines, and inflate a gzip body so it can
 * be compared with the embedded file. Further tests cover /attach under --lan, agreement with the
 * router's answer, how tags follow the frame policy, the Accept-Encoding table and gzip_compress
 * itself.
 */
#include "server/static_responses.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "assets.h"
#include "server/router.h"

namespace vorda {
namespace {

// The method defaults to GET and the headers to none; the target may carry a query string.
HttpRequest get(std::string target,
                std::vector<std::pair<std::string, std::string>> headers = {},
                std::string method = "GET") {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

// The value of a header in a prepared answer's lines, or "" when absent.
std::string header_of(const PreparedAnswer& answer, std::string_view name) {
  std::string_view lines = answer.lines();
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = lines.find(key);
  if (at == std::string_view::npos) return "";
  const std::size_t start = at + key.size();
  // lines() ends with "\r\n" after the last header, so the closing search finds an end for every
  // header.
  return std::string(lines.substr(start, lines.find("\r\n", start) - start));
}

// Uses 15 + 16 window bits, the gzip wrapper gzip_compress writes. It inflates in 16 KiB chunks
// until inflate stops returning Z_OK, and anything but Z_STREAM_END then fails the test.
std::string gunzip(std::string_view packed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  char chunk[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  EXPECT_EQ(result, Z_STREAM_END);
  return out;
}

class StaticResponsesTest : public testing::Test {
 protected:
  FramePolicy frames_ = make_frame_policy({"https://ws.example.dev"});
  std::shared_ptr<const StaticResponses> statics_ =
      StaticResponses::build(frames_, /*lan=*/false);
};

TEST_F(StaticResponsesTest, PlainAnswerIsOneBufferWithHeadAndEmbeddedBytes) {
  const PreparedAnswer* a = statics_->find(get("/vorda.css?v=3"));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  // The two bytes at lines_size are the blank line, so lines() stops just before it.
  EXPECT_EQ(a->bytes.substr(a->lines_size, 2), "\r\n");
  EXPECT_EQ(a->body(), embedded_asset("vorda.css"));
  EXPECT_EQ(header_of(*a, "Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(header_of(*a, "Content-Length"),
            std::to_string(embedded_asset("vorda.css").size()));
  EXPECT_EQ(header_of(*a, "Cache-Control"), "no-cache");
  // Vary shows that vorda.css compressed smaller, so both forms exist even for a request without
  // Accept-Encoding.
  EXPECT_EQ(header_of(*a, "Vary"), "Accept-Encoding");
  EXPECT_EQ(header_of(*a, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header_of(*a, "Content-Encoding"), "");
  EXPECT_EQ(header_of(*a, "Connection"), "");  // added per connection
  // A strong tag: quoted, no W/ prefix.
  const std::string tag = header_of(*a, "ETag");
  ASSERT_GE(tag.size(), 3u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
}

// Upper-case GZIP with a non-zero weight still selects gzip, while br is passed over.
TEST_F(StaticResponsesTest, GzipWhenAcceptedDecodesToTheSameBytes) {
  const PreparedAnswer* plain = statics_->find(get("/chat"));
  const PreparedAnswer* packed =
      statics_->find(get("/chat", {{"Accept-Encoding", "br, GZIP;q=0.5"}}));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(header_of(*packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(header_of(*packed, "Vary"), "Accept-Encoding");
  EXPECT_LT(packed->body().size(), plain->body().size());
  EXPECT_EQ(header_of(*packed, "Content-Length"),
            std::to_string(packed->body().size()));
  EXPECT_EQ(gunzip(packed->body()), embedded_asset("chat.html"));
  // Two representations, two strong tags.
  EXPECT_NE(header_of(*packed, "ETag"), header_of(*plain, "ETag"));
  // The page's frame policy goes with either form.
  for (const PreparedAnswer* a : {plain, packed}) {
    EXPECT_EQ(header_of(*a, "Content-Security-Policy"),
              frames_.content_security_policy);
    EXPECT_EQ(header_of(*a, "Content-Type"), "text/html; charset=utf-8");
  }
}

// Only the tag of the form find chooses can give a 304: the gzip tag counts only when gzip is
// accepted, and the plain tag only when it is not. A weak W/ form of the tag and "*" also match.
TEST_F(StaticResponsesTest, NotModifiedOnlyForTheTagOfTheChosenForm) {
  const PreparedAnswer* plain = statics_->find(get("/"));
  const PreparedAnswer* packed =
      statics_->find(get("/", {{"Accept-Encoding", "gzip"}}));
  const std::string plain_tag = header_of(*plain, "ETag");
  const std::string gzip_tag = header_of(*packed, "ETag");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"plain tag", {{"If-None-Match", plain_tag}}, 304},
      {"in a list", {{"If-None-Match", "\"x\", " + plain_tag}}, 304},
      {"weak form", {{"If-None-Match", "W/" + plain_tag}}, 304},
      {"star", {{"If-None-Match", "*"}}, 304},
      {"gzip tag, gzip accepted",
       {{"If-None-Match", gzip_tag}, {"Accept-Encoding", "gzip"}}, 304},
      {"gzip tag, plain wanted", {{"If-None-Match", gzip_tag}}, 200},
      {"plain tag, gzip accepted",
       {{"If-None-Match", plain_tag}, {"Accept-Encoding", "gzip"}}, 200},
      {"other tag", {{"If-None-Match", "\"0123\""}}, 200},
      {"no header", {}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PreparedAnswer* a = statics_->find(get("/index.html", c.headers));
    ASSERT_NE(a, nullptr);
    const std::string status_line(a->bytes.substr(0, a->bytes.find("\r\n")));
    EXPECT_EQ(status_line, c.status == 304 ? "HTTP/1.1 304 Not Modified"
                                           : "HTTP/1.1 200 OK");
    // A 304 has no body and no Content-Length, yet keeps the tag, the cache policy and the frame
    // policy.
    if (c.status == 304) {
      EXPECT_TRUE(a->body().empty());
      EXPECT_EQ(header_of(*a, "Content-Length"), "");
      EXPECT_FALSE(header_of(*a, "ETag").empty());
      EXPECT_EQ(header_of(*a, "Cache-Control"), "no-cache");
      EXPECT_EQ(header_of(*a, "Content-Security-Policy"),
                frames_.content_security_policy);
    }
  }
}

// A trailing slash or other letter case misses, and only GET and HEAD are answered from here.
TEST_F(StaticResponsesTest, OnlyGetAndHeadOfKnownPaths) {
  struct Case {
    const char* method;
    const char* target;
    bool found;
  };
  const Case cases[] = {
      {"GET", "/", true},
      {"HEAD", "/", true},
      {"GET", "/index.html?x=1", true},
      {"GET", "/chat.html", true},
      {"GET", "/icon.svg", true},
      {"GET", "/turns.js", true},
      {"GET", "/kit.js", true},
      {"GET", "/manage.js", true},
      {"GET", "/marked.min.js", true},
      {"GET", "/purify.min.js", true},
      {"GET", "/highlight.min.js", true},
      {"GET", "/turns.css", true},
      {"GET", "/chat.js", true},
      {"POST", "/", false},
      {"PUT", "/vorda.css", false},
      {"GET", "/chat/", false},
      {"GET", "/VORDA.CSS", false},
      {"GET", "/api/sessions", false},
      {"GET", "/attach", false},  // without --lan: the router's 403
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(statics_->find(get(c.target, {}, c.method)) != nullptr, c.found);
  }
  // With --lan, /attach shares the entry of "/", since both name index.html.
  auto lan = StaticResponses::build(frames_, /*lan=*/true);
  const PreparedAnswer* attach = lan->find(get("/attach"));
  const PreparedAnswer* root = lan->find(get("/"));
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(attach->bytes, root->bytes);  // byte for byte the same as "/"
}

// Checks one direction only: every header the router sets appears in the prepared answer with the
// same value, and the payloads match. The prepared answer may carry more headers.
TEST_F(StaticResponsesTest, WorkerPathAnswersWithTheSameHeadersAndTag) {
  DaemonSettings settings;
  settings.frames = frames_;
  HttpResponse routed = route_request(get("/chat"), settings);
  const PreparedAnswer* prepared = statics_->find(get("/chat"));
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(routed.payload(), prepared->body());
  for (const auto& [name, value] : routed.headers) {
    EXPECT_EQ(header_of(*prepared, name), value) << name;
  }
}

// Only pages fold the frame policy into their tag: the page's tag changes with the ancestors, the
// stylesheet's does not.
TEST(StaticResponses, PageTagFollowsTheFramePolicy) {
  const StaticAsset* page = find_static_asset("/", false);
  const StaticAsset* css = find_static_asset("/vorda.css", false);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(css, nullptr);
  const FramePolicy own = make_frame_policy({});
  const FramePolicy wider = make_frame_policy({"https://ws.example.dev"});
  EXPECT_NE(static_entity_tag(*page, own), static_entity_tag(*page, wider));
  EXPECT_EQ(static_entity_tag(*css, own), static_entity_tag(*css, wider));
  EXPECT_NE(static_entity_tag(*css, own), static_entity_tag(*page, own));
}

// Each row pairs an Accept-Encoding value with whether gzip may be sent; an absent header and an
// empty one both refuse.
TEST(StaticResponses, AcceptsGzipTable) {
  struct Case {
    std::optional<std::string_view> value;
    bool gzip;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"identity", false},
      {"gzip", true},
      {"x-gzip", true},
      {"GZip", true},
      {"deflate, gzip;q=1.0, br", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // the explicit refusal wins
      {"br, *;q=0.1", true},
      {"gzip;q=2", false},     // not a weight
      {"gzip;q=abc", false},
      {"gzipx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("<none>")));
    EXPECT_EQ(accepts_gzip(c.value), c.gzip);
  }
}

// 20000 repeated bytes must shrink below 200, and empty input must still give a stream that
// inflates to nothing.
TEST(StaticResponses, GzipRoundTripsAndShrinksText) {
  const std::string text(20000, 'a');
  auto packed = gzip_compress(text);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), 200u);
  EXPECT_EQ(gunzip(*packed), text);
  auto empty = gzip_compress("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(gunzip(*empty), "");
}

}  // namespace
}  // namespace vorda
