#include "transcripts/json_preview.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transcripts/text_preview.h"
#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using transcript_testing::in_quotes;

const std::string kJsonDots = "\xE2\x80\xA6";

TEST(CompactJsonPreview, SortedCompactForm) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {R"({ "b" : 1, "a" : [ true , null , "x" ] })",
       R"({"a":[true,null,"x"],"b":1})"},
      {R"({"z":{"y":2,"x":1},"a":"\u00e9\/\n\u0001"})",
       "{\"a\":\"\xC3\xA9/\\n\\u0001\",\"z\":{\"x\":1,\"y\":2}}"},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // the last of a repeated key
      {R"([1.5, 1e5, -0, 10, -3, 2.50])", R"([1.5,100000.0,-0.0,10,-3,2.5])"},
      {R"({})", R"({})"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(compact_sorted_json(c.raw), c.want);
    EXPECT_EQ(compact_json_preview(c.raw, 200), c.want);
  }
}

TEST(CompactJsonPreview, CutsAtTheLimitOnCharacters) {
  // {"a":"ééé…"}: 6 characters of framing, then é each.
  std::string raw = "{\"a\":\"";
  for (int i = 0; i < 300; ++i) raw += "\xC3\xA9";
  raw += "\"}";
  std::string want = "{\"a\":\"";
  for (int i = 0; i < 194; ++i) want += "\xC3\xA9";
  EXPECT_EQ(compact_json_preview(raw, 200), want + kJsonDots);

  // Exactly 200 characters: no ellipsis.
  std::string exact = in_quotes(std::string(198, 'x'));
  EXPECT_EQ(compact_json_preview(exact, 200), exact);
  std::string over = in_quotes(std::string(199, 'x'));
  EXPECT_EQ(compact_json_preview(over, 200), over.substr(0, 200) + kJsonDots);
}

TEST(CompactJsonPreview, MalformedTextIsRefused) {
  for (std::string raw : {"{\"a\":}", "[1,", "{\"a\" 1}", "\"abc", "\"\\x\"",
                          "\"\\ud800\"", "[1] 2", "tru"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(compact_sorted_json(raw), std::nullopt);
  }
}

TEST(JsonStringPreview, DecodesOnlyWhatItNeeds) {
  EXPECT_EQ(json_string_preview(R"("\n\n  hi\r\nthere")", 200), "  hi");
  EXPECT_EQ(json_string_preview(R"("caf\u00e9")", 3), "caf" + kJsonDots);
  // A broken escape far beyond the preview is never reached.
  std::string raw = in_quotes(std::string(500, 'a') + "\\q");
  EXPECT_EQ(json_string_preview(raw, 10), std::string(10, 'a') + kJsonDots);
  EXPECT_EQ(json_string_preview(R"("\q")", 10), std::nullopt);
}

TEST(JsonStringPreview, EqualsThePreviewOfTheDecodedString) {
  // Plain runs take a shortcut; every shape around its edges must give
  // what previewing the whole decoded string gives.
  const std::string e = "\xC3\xA9";         // é, two bytes
  const std::string ideo = "\xE3\x80\x80";  // U+3000, white space
  const std::string han = "\xE6\xBC\xA2";   // 漢
  const std::vector<std::string> texts = {
      std::string(10, 'a'),
      std::string(11, 'a'),
      std::string(12, 'a'),
      std::string(9, 'a') + e + e,
      std::string(10, 'a') + e,
      e + std::string(20, 'x'),
      han + han + han + han + han + han + han + han + han + han + han,
      ideo + ideo + ideo + ideo + ideo + ideo + ideo + ideo + ideo + ideo +
          ideo + "x",
      "           " + std::string(5, 'y'),
      std::string(5, 'a') + "\\n" + std::string(20, 'b'),
      std::string(15, 'a') + "\\n" + std::string(20, 'b'),
      std::string(5, 'a') + "\\\"" + std::string(20, 'b'),
      std::string(10, ' ') + "\\t" + std::string(3, 'c'),
      "",
      // Longer runs, read eight bytes at a time, with multi-byte characters
      // and escapes on either side of word boundaries and of the limits.
      std::string(29, 'a') + e + std::string(40, 'b'),
      std::string(30, 'a') + e + std::string(40, 'b'),
      std::string(31, 'a') + han + std::string(40, 'b'),
      std::string(7, 'a') + han + han + han + std::string(40, 'b'),
      std::string(17, 'a') + "\\\\" + std::string(40, 'b'),
      std::string(23, 'a') + "\\u00e9" + std::string(40, 'b'),
      std::string(40, ' ') + "x",
      ideo + ideo + ideo + ideo + ideo + ideo + ideo + ideo +
          std::string(40, 'z'),
      std::string(64, 'q'),
  };
  for (const std::string& text : texts) {
    const std::string raw = "\"" + text + "\"";
    SCOPED_TRACE(raw);
    const std::string decoded = nlohmann::json::parse(raw).get<std::string>();
    for (std::size_t limit : {10u, 30u, 31u}) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(json_string_preview(raw, limit), preview_line(decoded, limit));
      EXPECT_EQ(json_string_preview(raw + "  ", limit),
                preview_line(decoded, limit));
    }
  }
}

TEST(CompactJsonPreview, EscapesAroundLongPlainRuns) {
  // Keys and values with plain runs longer than a word and escapes after
  // them come out as the library writes them.
  const std::string raw =
      R"({"zeta":"plain text that runs well past eight bytes \" then a quote",)"
      R"("alpha":"tab\there and a longer plain run before the \\ backslash"})";
  const std::string expected =
      nlohmann::json::parse(raw).dump();  // sorted keys, compact
  EXPECT_EQ(compact_sorted_json(raw), expected);
  EXPECT_EQ(compact_json_preview(raw, 1000), expected);
}

}  // namespace
}  // namespace vorda
