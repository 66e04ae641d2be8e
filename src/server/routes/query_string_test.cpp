/*
 * Table-driven tests pinning decode_query_value's handling of escapes, malformed escapes, '+', the
 * sign-accepting '%+' form and invalid UTF-8. They also pin query_param's piece splitting, raw key
 * matching, last-wins rule and stop at a second '?'.
 */
#include "server/routes/query_string.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(DecodeQueryValue, Cases) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // "%+A" reads '+' as a sign before 'A', giving 10, the newline. "%FF" alone is not valid UTF-8,
  // so it gives "".
  const Case cases[] = {
      {"a%20b", "a b"},   {"a+b", "a b"},     {"%41", "A"},
      {"%4", "%4"},       {"%", "%"},         {"%zz", "%zz"},
      {"%+A", "\n"},      {"%FF", ""},        {"%C3%A9", "\xC3\xA9"},
      {"a=b", "a=b"},     {"%2B", "+"},       {"100%", "100%"},
      {"%%41", "%A"},     {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(decode_query_value(c.raw), c.want);
  }
}

TEST(QueryParam, PiecesKeysAndSecondQuestionMark) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/api/qr", std::nullopt},
      {"/api/qr?", std::nullopt},
      {"/api/qr?data", std::nullopt},          // a key without '='
      {"/api/qr?data=", ""},
      {"/api/qr?data=a&data=b", "b"},          // the later value wins
      {"/api/qr?data=a&data=", ""},
      {"/api/qr?x=1&data=a%20b", "a b"},
      {"/api/qr?dat%61=x", std::nullopt},     // keys are not decoded
      {"/api/qr?data=a?b", "a"},               // a second '?' ends the query
      {"/api/qr?data=a=b", "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(query_param(c.url, "data"), c.want);
  }
}

}  // namespace
}  // namespace vorda
