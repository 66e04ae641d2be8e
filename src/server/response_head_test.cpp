/*
 * Holds the hand-written head to Boost.Beast's serializer byte for byte across several answers,
 * versions and keep-alive choices, and checks that bodyless statuses get no Content-Length.
 * beast_bytes builds the same message through Beast, setting the headers in the order
 * format_response_head writes them. Each case compares the head plus payload with Beast's whole
 * output, so the headers, their order, Content-Length and Connection must all agree.
 */
#include "server/response_head.h"

#include <sstream>

#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace vorda {
namespace {

namespace http = boost::beast::http;

// What Beast's own serializer writes for the same answer: the head must be
// byte for byte what clients saw before it was written by hand.
std::string beast_bytes(const HttpResponse& r, unsigned version,
                        bool keep_alive) {
  http::response<http::string_body> m;
  m.version(version);
  m.result(static_cast<unsigned>(r.status));
  // The response's headers go in first, and Server and nosniff are set after them, matching the
  // hand-written order.
  for (const auto& [name, value] : r.headers) m.insert(name, value);
  m.set(http::field::server, "vorda-rc");
  m.set("X-Content-Type-Options", "nosniff");
  m.body() = std::string(r.payload());
  m.keep_alive(keep_alive);
  // Adds Content-Length from the body, the counterpart of payload_size in the head.
  m.prepare_payload();
  std::ostringstream out;
  out << m;
  return out.str();
}

TEST(ResponseHead, MatchesBeastSerialisation) {
  HttpResponse css;
  css.headers = {{"Content-Type", "text/css; charset=utf-8"}};
  css.borrowed = {"body{", "margin:0}"};
  HttpResponse page;
  page.headers = {{"Content-Type", "text/html; charset=utf-8"},
                  {"Cache-Control", "no-cache, no-store, must-revalidate"},
                  {"Pragma", "no-cache"},
                  {"Expires", "0"}};
  page.body = "<p>hi</p>";
  HttpResponse error;
  error.status = 413;
  error.headers = {{"Content-Type", "application/json"}};
  error.body = R"({"error":"request body too large"})";
  HttpResponse empty;
  empty.status = 500;
  HttpResponse odd;
  // A 431 with no body still has has_body true, so Beast and the head must both write
  // Content-Length: 0.
  odd.status = 431;

  struct Case {
    const char* name;
    const HttpResponse* response;
    unsigned version;
    bool keep_alive;
  };
  const Case cases[] = {
      {"css 1.1 keep-alive", &css, 11, true},
      {"css 1.1 close", &css, 11, false},
      {"css 1.0 keep-alive", &css, 10, true},
      {"css 1.0 close", &css, 10, false},
      {"page", &page, 11, true},
      {"413 closing", &error, 11, false},
      {"empty 500", &empty, 11, true},
      {"431 without body", &odd, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHead head = format_response_head(*c.response, c.version,
                                             c.keep_alive);
    // Every status in the table lies outside 1xx, 204 and 304.
    EXPECT_TRUE(head.has_body);
    EXPECT_EQ(head.text + std::string(c.response->payload()),
              beast_bytes(*c.response, c.version, c.keep_alive));
  }
}

TEST(ResponseHead, BodylessStatusesCarryNoLength) {
  // One status per branch of the has_body test: the 1xx class, 204 and 304.
  for (int status : {101, 204, 304}) {
    SCOPED_TRACE(status);
    HttpResponse r;
    r.status = status;
    ResponseHead head = format_response_head(r, 11, true);
    EXPECT_FALSE(head.has_body);
    EXPECT_EQ(head.text.find("Content-Length"), std::string::npos);
    // With HTTP/1.1 and keep-alive no Connection header is added, so the fixed headers end right
    // before the blank line.
    EXPECT_TRUE(head.text.ends_with(
        "Server: vorda-rc\r\nX-Content-Type-Options: nosniff\r\n\r\n"));
  }
}

}  // namespace
}  // namespace vorda
