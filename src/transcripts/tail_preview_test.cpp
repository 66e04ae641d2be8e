// The cards' previews: Markdown made plain, the newest prompt or reply
// found in a transcript's tail (also past one huge record), and a glance
// that reads a transcript again only when it changed.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transcripts/plain_text.h"
#include "transcripts/tail_preview.h"
#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {

using transcript_testing::ScopedHome;

TEST(PlainText, MarkdownMarksGo) {
  const struct {
    const char* markdown;
    const char* plain;
  } cases[] = {
      {"# 🔒 COMPLETE", "🔒 COMPLETE"},
      {"### Heading ###", "Heading"},
      {"#hashtag stays", "#hashtag stays"},
      {"**Done!**", "Done!"},
      {"__bold__ and *it* and _it_ and ***both***", "bold and it and it and both"},
      {"~~gone~~ but ~one~ stays", "gone but ~one~ stays"},
      {"snake_case_name and __init__", "snake_case_name and init"},
      {"2 * 3 = 6", "2 * 3 = 6"},
      {"run `make -j2` then ``a ` b``", "run make -j2 then a ` b"},
      {"see [the docs](https://x.test/a_(b)) and ![logo](l.png)", "see the docs and logo"},
      {"[ref link][1] and [not a link]", "ref link and [not a link]"},
      {"<https://x.test/a_b_c>", "https://x.test/a_b_c"},
      {"- one\n* two\n+ three\n12. twelve\n3) three", "one\ntwo\nthree\ntwelve\nthree"},
      {"- [x] done\n- [ ] open", "done\nopen"},
      {"> quoted\n> > nested **x**", "quoted\nnested x"},
      {"```cpp\nint *p = a_b * c;\n```\nafter", "int *p = a_b * c;\nafter"},
      {"~~~\n# not a heading\n~~~", "# not a heading"},
      {"text\n\n---\n***\nmore", "text\n\nmore"},
      {"| a | b |\n|---|:-:|\n| 1 | 2 |", "| a | b |\n| 1 | 2 |"},
      {"\\*not emphasis\\* and \\[x\\]", "*not emphasis* and [x]"},
      {"Title\n=====", "Title"},
      {"unclosed `tick and [bracket", "unclosed `tick and [bracket"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markdown_to_plain(c.markdown), c.plain) << c.markdown;
  }
}

TEST(PlainText, OneLineCollapsesSpaceAndCutsByCharacter) {
  EXPECT_EQ(one_line("  a\n\n b\t c  ", 300), "a b c");
  EXPECT_EQ(one_line("abcdef", 6), "abcdef");
  EXPECT_EQ(one_line("abcdefg", 6), "abcde…");
  // Characters, not bytes; a space before the cut is not kept.
  EXPECT_EQ(one_line("ééééé é", 6), "ééééé…");
  EXPECT_EQ(one_line("ab  cdefgh", 4), "ab…");
  EXPECT_EQ(one_line("", 10), "");
}

std::string user(const std::string& text, const std::string& extra = "") {
  return nlohmann::json{{"type", "user"}, {"timestamp", "2026-03-01T10:00:00.000Z"},
                        {"message", {{"role", "user"}, {"content", text}}}}
             .dump() +
         extra + "\n";
}

std::string assistant(const std::string& text, const std::string& timestamp) {
  return nlohmann::json{
             {"type", "assistant"},
             {"timestamp", timestamp},
             {"message",
              {{"role", "assistant"},
               {"model", "claude-opus-4-5"},
               {"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}}}}
             .dump() +
         "\n";
}

std::string tool_result(std::size_t bytes) {
  return nlohmann::json{
             {"type", "user"},
             {"message",
              {{"role", "user"},
               {"content", nlohmann::json::array({{{"type", "tool_result"},
                                                   {"tool_use_id", "t1"},
                                                   {"content", std::string(bytes, 'x')}}})}}}}
             .dump() +
         "\n";
}

TEST(TailPreview, NewestReplyOrPromptWithMarkdownStripped) {
  ScopedHome home;
  const std::string path = home.write(
      "t", user("7. C sounds best, keep __init__") +
               assistant("# Plan\n\n**Done!** See [notes](n.md).", "2026-03-01T10:00:05Z") +
               // Tool work and the CLI's notes after it are neither.
               tool_result(100) + user("<command-name>/model</command-name>") +
               R"({"type":"assistant","message":{"model":"<synthetic>","content":[{"type":"text","text":"No response requested."}]}})"
               "\n" +
               R"({"type":"progress","data":{}})" "\n");
  TailPreview p = read_tail_preview(path, std::filesystem::file_size(path));
  ASSERT_TRUE(p.preview);
  EXPECT_EQ(p.preview->role, "assistant");
  EXPECT_EQ(p.preview->text, "Plan Done! See notes.");
  EXPECT_EQ(p.preview->at, "2026-03-01T10:00:05Z");
  EXPECT_EQ(card_preview_to_json(*p.preview).dump(),
            R"({"at":"2026-03-01T10:00:05Z","role":"assistant","text":"Plan Done! See notes."})");
  EXPECT_EQ(p.latest_assistant, "# Plan");
  EXPECT_EQ(p.latest_user, "7. C sounds best, keep __init__");

  // A prompt after the reply is the preview, as typed: it is no Markdown.
  home.append("t", user("## not a heading **as typed**"));
  p = read_tail_preview(path, std::filesystem::file_size(path));
  ASSERT_TRUE(p.preview);
  EXPECT_EQ(p.preview->role, "user");
  EXPECT_EQ(p.preview->text, "## not a heading **as typed**");
  EXPECT_EQ(p.preview->at, "2026-03-01T10:00:00.000Z");

  // No prompt or reply at all: no preview.
  const std::string none = home.write("none", tool_result(10) + "not json\n");
  EXPECT_FALSE(read_tail_preview(none, std::filesystem::file_size(none)).preview);
}

TEST(TailPreview, HugeRecordsAtTheEnd) {
  ScopedHome home;
  // A reply much longer than the tail that is read: found by looking
  // further back, cut to the card's length.
  std::string long_text = "**Start** ";
  while (long_text.size() < 3 * kTailBytes) long_text += "word ";
  const std::string path =
      home.write("long", user("question") + assistant(long_text, "2026-03-01T11:00:00Z"));
  TailPreview p = read_tail_preview(path, std::filesystem::file_size(path));
  ASSERT_TRUE(p.preview);
  EXPECT_EQ(p.preview->role, "assistant");
  EXPECT_TRUE(p.preview->text.starts_with("Start word word"));
  EXPECT_TRUE(p.preview->text.ends_with("…"));
  EXPECT_LE(p.preview->text.size(), kCardPreviewChars + 2);

  // A huge tool output after the reply: the reply before it is found.
  const std::string after = home.write(
      "after", user("q") + assistant("the *answer*", "2026-03-01T11:00:00Z") +
                   tool_result(2 * kTailBytes));
  p = read_tail_preview(after, std::filesystem::file_size(after));
  ASSERT_TRUE(p.preview);
  EXPECT_EQ(p.preview->text, "the answer");

  // Beyond the furthest look back there is no preview, rather than a read
  // of the whole file.
  const std::string far = home.write(
      "far", assistant("too far", "2026-03-01T11:00:00Z") + tool_result(kMaxTailBytes + 10));
  EXPECT_FALSE(read_tail_preview(far, std::filesystem::file_size(far)).preview);
}

TEST(TranscriptGlance, ReadAgainOnlyWhenTheFileChanged) {
  ScopedHome home;
  transcript_glances_clear_for_tests();
  home.write("g", user("hello") + assistant("**hi**", "2026-03-01T12:00:00Z"));
  refresh_transcript_glance("g");
  const std::uint64_t reads = transcript_glance_tail_reads();
  auto first = transcript_glance("g");
  ASSERT_TRUE(first && first->tail.preview);
  EXPECT_EQ(first->tail.preview->text, "hi");

  refresh_transcript_glance("g");
  EXPECT_EQ(transcript_glance_tail_reads(), reads);
  EXPECT_EQ(transcript_glance("g"), first);  // the same glance, unchanged

  home.append("g", user("and now?"));
  refresh_transcript_glance("g");
  EXPECT_EQ(transcript_glance_tail_reads(), reads + 1);
  ASSERT_TRUE(transcript_glance("g")->tail.preview);
  EXPECT_EQ(transcript_glance("g")->tail.preview->text, "and now?");
  EXPECT_EQ(transcript_glance("g")->tail.latest_assistant, "**hi**");

  // A session no longer bound lets its glance go; a missing file has none.
  forget_transcript_glances_except({});
  EXPECT_FALSE(transcript_glance("g"));
  refresh_transcript_glance("missing");
  EXPECT_FALSE(transcript_glance("missing"));
}

}  // namespace
}  // namespace vorda
