/*
 * Exercises the transcript reader end to end. Most tests write JSONL text into a temporary HOME
 * through ScopedHome, run parse_transcript and compare whole Turn vectors, so line splitting,
 * record reading and turn building are checked together. The rest pin stat_transcript's size cap
 * and modification time, projects_dir's reliance on HOME, and the two JSON writers, turns_to_json
 * (an nlohmann tree) and turns_json_text (direct text), which must produce the same bytes.
 */
#include "transcripts/transcript_reader.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transcripts/line_reader.h"
#include "transcripts/transcript_test_fixture.h"

namespace vorda {
namespace {


using testing_support::ScopedHome;
using transcript_testing::in_quotes;
using transcript_testing::record;

// Marker the reader appends to a summary it has cut short; the preview tests expect it right after
// the last kept character.
const std::string kReaderDots = "\xE2\x80\xA6";

// Writes the text to a file named "t" in the scoped home and parses it; a failed parse is reported
// as a test failure and yields an empty vector, so the comparison that follows still runs and
// shows the difference.
std::vector<Turn> parse_text(const ScopedHome& home, const std::string& text) {
  auto turns = parse_transcript(home.write("t", text));
  EXPECT_TRUE(turns.ok());
  return turns.ok() ? *turns : std::vector<Turn>{};
}

// Expected shape of a plain message: one text block under the given role, with every other Turn
// field left at its default.
Turn text_turn(std::string role, std::string text) {
  Turn t;
  t.role = std::move(role);
  t.blocks.push_back(Block::make_text(std::move(text)));
  return t;
}

// Each case is one input line against the exact turns expected; SCOPED_TRACE names the case that
// failed.
TEST(ParseTranscript, RecordCases) {
  ScopedHome home;
  struct Case {
    std::string name;
    std::string line;
    std::vector<Turn> want;
  };
  // A tool result's array content is its text, never the JSON of it.
  Turn tool_result_array;
  tool_result_array.role = "user";
  tool_result_array.kind = Turn::Kind::tool_result;
  tool_result_array.blocks.push_back(Block::make_tool_result("out"));
  // Expected for "tool uses and text": the input's keys come out sorted ("a" before "command"), a
  // tool_use without a name becomes "?" with an empty summary, text keeps its surrounding spaces,
  // and the blank text, "loose" and 7 elements add no block.
  Turn tool_use;
  tool_use.role = "assistant";
  // A tool without a lead input (tool_input.h) shows its input's JSON.
  tool_use.blocks = {Block::make_tool_use("Glob", R"({"a":2,"command":"ls"})"),
                     Block::make_tool_use("?", ""),
                     Block::make_text("  done  "),
                     Block::make_attachment("image", "")};
  // Expected for "tool result forms": absent content becomes "[result]", and a number or null
  // content is shown as its JSON text.
  Turn results;
  results.role = "user";
  results.kind = Turn::Kind::tool_result;
  // The string content "\n  first\nsecond" is 1 + 7 + 1 + 6 = 15 bytes, which is full_length; the
  // preview drops the leading newline, and the summary is its first line with the indent kept.
  Block two_lines = Block::make_tool_result("  first");
  two_lines.text = "  first\nsecond";
  two_lines.full_length = 15;
  results.blocks = {Block::make_tool_result("[result]"), two_lines,
                    Block::make_tool_result("42"), Block::make_tool_result("null")};
  Turn thinking;
  thinking.role = "assistant";
  thinking.blocks = {Block::make_thinking("hm")};
  // The "non-text timestamp" case below shows that a timestamp which is not a string leaves the
  // field absent instead of failing the record.
  Turn with_meta = text_turn("user", "hi");
  with_meta.timestamp = "2026-04-27T10:00:00.000Z";
  with_meta.source = "phone";
  // Cases with a skipped record type, content that is neither a string nor an array, no message,
  // or bytes after the closing brace give no turn and do not make the parse fail.
  const Case cases[] = {
      {"plain text",
       record("user", R"("hello")"),
       {text_turn("user", "hello")}},
      {"blank text gives no turn", record("user", R"("  \n ")"), {}},
      {"only thinking gives a thinking turn",
       record("assistant", R"([{"type":"thinking","thinking":"hm"}])"),
       {thinking}},
      {"role from message wins",
       R"({"type":"user","message":{"role":"assistant","content":"x"}})"
       "\n",
       {text_turn("assistant", "x")}},
      {"non-text role falls back to type",
       R"({"type":"user","message":{"role":5,"content":"x"}})"
       "\n",
       {text_turn("user", "x")}},
      {"tool result with array content",
       record(
           "user",
           R"([{"type":"tool_result","content":[{"type":"text","text":"out"}]}])"),
       {tool_result_array}},
      {"tool uses and text",
       record(
           "assistant",
           R"([{"type":"tool_use","name":"Glob","input":{"command":"ls","a":2}},)"
           R"({"type":"tool_use"},{"type":"text","text":"  done  "},)"
           R"({"type":"text","text":"   "},{"type":"image","source":{}},"loose",7])"),
       {tool_use}},
      {"tool result forms",
       record(
           "user",
           R"([{"type":"tool_result"},{"type":"tool_result","content":"\n  first\nsecond"},)"
           R"({"type":"tool_result","content":42},{"type":"tool_result","content":null}])"),
       {results}},
      {"timestamp and source copied",
       R"({"type":"user","timestamp":"2026-04-27T10:00:00.000Z","source":"phone","message":{"content":"hi"}})"
       "\n",
       {with_meta}},
      {"non-text timestamp is absent",
       R"({"type":"user","timestamp":5,"message":{"content":"x"}})"
       "\n",
       {text_turn("user", "x")}},
      {"other record types skipped",
       R"({"type":"progress","message":{"content":"x"}})"
       "\n"
       R"({"type":"ai-title","title":"t"})"
       "\n",
       {}},
      {"content of another form", record("user", R"({"text":"x"})"), {}},
      {"no message",
       R"({"type":"user"})"
       "\n",
       {}},
      {"trailing content makes the line not JSON",
       R"({"type":"user","message":{"content":"x"}} {"a":1})"
       "\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_text(home, c.line), c.want);
  }
}

// Each bad line is dropped on its own, so only the three good records survive; the CRLF line is
// still read, and the final line without a newline is parsed because it is complete JSON.
TEST(ParseTranscript, SkipsBadLinesAndHandlesLineEndings) {
  ScopedHome home;
  std::string text;
  text += record("user", R"("one")");
  text += "\n";           // empty line
  text += "   \n";        // blank line
  text += "{not json\n";  // invalid JSON
  text +=
      "{\"type\":\"user\",\"message\":{\"content\":\"\xFF\"}}\n";  // not UTF-8
  text += R"({"type":"assistant","message":{"content":"two"}})"
          "\r\n";                                              // CRLF
  text += R"({"type":"user","message":{"content":"three"}})";  // no LF
  EXPECT_EQ(parse_text(home, text),
            (std::vector<Turn>{text_turn("user", "one"),
                               text_turn("assistant", "two"),
                               text_turn("user", "three")}));
}

TEST(ParseTranscript, BlocksOfARejectedRecordDoNotCarryOver) {
  ScopedHome home;
  // The first line's blocks are read before the text after the record
  // shows it is not JSON; the second line with many blocks, and the third,
  // must each come out with exactly their own blocks.
  std::string many = "[";
  // Builds 100 text blocks named b0 to b99, both as JSON and as the expected blocks, so a block
  // left over from the rejected first line would show up as an extra entry.
  std::vector<Block> many_blocks;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) many += ",";
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'b');
    many += R"({"type":"text","text":")";
    many += name;
    many += R"("})";
    many_blocks.push_back(Block::make_text(name));
  }
  many += "]";
  // The first line is a complete record followed by the word "trailing", so its content is read
  // into the block buffer before the record is rejected.
  std::string text =
      R"({"type":"user","message":{"content":[{"type":"text","text":"stale"}]}} trailing)"
      "\n" +
      record("assistant", many) +
      record("user", R"([{"type":"text","text":"last"}])");
  Turn big;
  big.role = "assistant";
  big.blocks = many_blocks;
  EXPECT_EQ(parse_text(home, text),
            (std::vector<Turn>{big, text_turn("user", "last")}));
  // A second parse on the same thread starts clean as well.
  EXPECT_EQ(parse_text(home, record("user", R"("again")")),
            (std::vector<Turn>{text_turn("user", "again")}));
}

// A last line cut off inside a string, as while a writer is still appending, is skipped without
// failing the parse; the complete line before it still gives its turn.
TEST(ParseTranscript, PartlyWrittenLastLineIsSkipped) {
  ScopedHome home;
  std::string text = record("user", R"("done")") +
                     R"({"type":"assistant","message":{"content":"half)";
  EXPECT_EQ(parse_text(home, text),
            (std::vector<Turn>{text_turn("user", "done")}));
}

TEST(ParseTranscript, LinesAcrossBufferBoundaries) {
  ScopedHome home;
  // The first record ends so that a multi-byte character of the second
  // straddles the 64 KiB boundary; the third is several buffers long.
  const std::string head = R"({"type":"user","message":{"content":")";
  const std::string tail = "\"}}\n";
  // The first line is kBufferSize - head - 1 bytes long, so the second line's head ends one byte
  // before the boundary: the character's first byte is the last byte of the first buffer, and its
  // other two bytes come in the next read.
  std::string first_text(
      LineReader::kBufferSize - head.size() - tail.size() - head.size() - 1,
      'a');
  std::string text = head + first_text + tail;
  std::string second_text =
      "\xE2\x82\xAC" + std::string(10, 'b');  // € at the boundary
  text += head + second_text + tail;
  // Guards the arithmetic above, so that a change to head or tail fails here instead of quietly
  // moving the character off the boundary.
  ASSERT_EQ(text.find("\xE2\x82\xAC"), LineReader::kBufferSize - 1);
  // More than five buffers long, so one line has to be assembled across several fills of the
  // reader.
  std::string third_text(5 * LineReader::kBufferSize + 17, 'c');
  text += head + third_text + tail;
  EXPECT_EQ(parse_text(home, text),
            (std::vector<Turn>{text_turn("user", first_text),
                               text_turn("user", second_text),
                               text_turn("user", third_text)}));
}

TEST(ParseTranscript, PreviewCutsOnCharacterBoundaries) {
  ScopedHome home;
  // 199 ASCII characters then two-byte characters: the cut after 200
  // characters falls inside the multi-byte run, never inside a character.
  std::string content = std::string(199, 'x');
  for (int i = 0; i < 5; ++i) content += "\xC3\xA9";
  auto turns =
      parse_text(home, record("user", R"([{"type":"tool_result","content":")" +
                                          content + "\"}]"));
  ASSERT_EQ(turns.size(), 1u);
  // 199 'x' plus one two-byte character make 200 characters and 201 bytes; the cut falls before
  // the next character, not inside it.
  EXPECT_EQ(turns[0].blocks[0].summary,
            std::string(199, 'x') + "\xC3\xA9" + kReaderDots);
}

TEST(ParseTranscript, HugeToolResultKeepsOnlyItsPreview) {
  ScopedHome home;
  std::string big(3 * 1024 * 1024, 'z');
  auto turns = parse_text(
      home,
      record("user",
             R"([{"type":"tool_result","content":[{"type":"text","text":")" +
                 big + "\"}]}]"));
  ASSERT_EQ(turns.size(), 1u);
  const Block& result = turns[0].blocks[0];
  // The summary keeps 200 characters, the preview text 2000 bytes, and full_length still reports
  // all 3145728 bytes of the content.
  EXPECT_EQ(result.summary, std::string(200, 'z') + kReaderDots);
  EXPECT_EQ(result.text, std::string(2000, 'z'));  // the preview
  EXPECT_EQ(result.full_length, big.size());
}

TEST(ParseTranscript, FileGrowingWhileRead) {
  ScopedHome home;
  std::string path = home.write("g", "");
  // A writer appends records while the parser runs; whatever it reads must
  // be whole records in order, and a parse after the writer ends sees all.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      home.append("g", record("user", in_quotes(std::to_string(i) +
                                                std::string(200, ' ') + "x")));
    }
  });
  auto during = parse_transcript(path);
  writer.join();
  ASSERT_TRUE(during.ok());
  // Turn i must begin with the digits of i: whatever the parser read while the file was growing is
  // a gap-free, in-order prefix of the writer's records.
  for (std::size_t i = 0; i < during->size(); ++i) {
    ASSERT_EQ((*during)[i].blocks[0].text.substr(0, std::to_string(i).size()),
              std::to_string(i));
  }
  auto after = parse_transcript(path);
  ASSERT_TRUE(after.ok());
  // After the join every line is complete, so all 2000 records become turns.
  EXPECT_EQ(after->size(), 2000u);
}

TEST(ParseTranscript, MissingFileIsAnError) {
  ScopedHome home;
  auto turns = parse_transcript((home.projects() / "nope.jsonl").string());
  ASSERT_FALSE(turns.ok());
  // The message carries both the system's text and the error code for a missing file.
  EXPECT_EQ(turns.error().message, "No such file or directory (os error 2)");
}

TEST(StatTranscript, ExistenceAndSizeCap) {
  ScopedHome home;
  auto missing = stat_transcript("abc");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "transcript not found: abc");

  // Exactly 32 MiB is allowed; one byte more is refused (sparse files).
  std::filesystem::path path = home.transcript("big");
  { std::ofstream(path) << ""; }
  std::filesystem::resize_file(path, MAX_TRANSCRIPT_BYTES);
  auto exact = stat_transcript("big");
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size, MAX_TRANSCRIPT_BYTES);
  EXPECT_EQ(exact->path, path.string());
  std::filesystem::resize_file(path, MAX_TRANSCRIPT_BYTES + 1);
  auto over = stat_transcript("big");
  ASSERT_FALSE(over.ok());
  // 33554433 is 32 × 1048576 + 1, the file's actual size, which the message reports.
  EXPECT_EQ(over.error().message,
            "transcript exceeds 32 MB cap (33554433); refusing full-parse to "
            "protect daemon memory");

  home.set_mtime("big", 1700000000, 123456789);
  std::filesystem::resize_file(path, 10);
  // Resizing the file changes its modification time, so the time is set again after the resize;
  // both the seconds and the nanoseconds must come back unchanged.
  home.set_mtime("big", 1700000000, 123456789);
  auto st = stat_transcript("big");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mtime_secs, 1700000000);
  EXPECT_EQ(st->mtime_nanos, 123456789u);
}

TEST(ParseTranscript, ExactlyTheCapIsParsed) {
  ScopedHome home;
  // 32 MiB of filler records of a skipped type, ending in one user turn.
  std::string last = record("user", R"("end")");
  std::string filler_line =
      R"({"type":"progress","data":")" + std::string(1000, 'p') + "\"}\n";
  std::string text;
  text.reserve(MAX_TRANSCRIPT_BYTES);
  while (text.size() + filler_line.size() + last.size() < MAX_TRANSCRIPT_BYTES)
    text += filler_line;
  // The loop adds a filler line only while there is still room for it and for the last record, so
  // pad is at least 1. The padding becomes pad - 1 spaces and a newline, a blank line the reader
  // skips, and the final record ends exactly at MAX_TRANSCRIPT_BYTES.
  std::size_t pad = MAX_TRANSCRIPT_BYTES - text.size() - last.size();
  text += std::string(pad - 1, ' ') + "\n";  // a blank line makes up the rest
  text += last;
  ASSERT_EQ(text.size(), MAX_TRANSCRIPT_BYTES);
  home.write("cap", text);
  auto st = stat_transcript("cap");
  ASSERT_TRUE(st.ok());
  auto turns = parse_transcript(st->path);
  ASSERT_TRUE(turns.ok());
  EXPECT_EQ(*turns, (std::vector<Turn>{text_turn("user", "end")}));
}

TEST(ProjectsDir, FromHome) {
  ScopedHome home;
  EXPECT_EQ(projects_dir().value(), home.projects().string());
  const char* saved = std::getenv("HOME");
  // Copied before unsetenv, because the string that getenv returned may no longer be valid after
  // the environment changes.
  std::string keep = saved;
  ::unsetenv("HOME");
  auto none = projects_dir();
  ::setenv("HOME", keep.c_str(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "HOME not set");
}

// turn_to_json writes its keys sorted, writes a missing source as null, and omits the key of a
// block field that is not set.
TEST(TurnJson, KeysAndNulls) {
  Turn t;
  t.role = "assistant";
  t.timestamp = "2026-01-01T00:00:00Z";
  t.blocks = {Block::make_text("hi"), Block::make_tool_use("Bash", "{}"),
              Block::make_tool_result("ok")};
  EXPECT_EQ(
      turn_to_json(t).dump(),
      R"({"blocks":[{"kind":"text","text":"hi"},{"kind":"tool_use","name":"Bash","summary":"{}"},)"
      R"({"kind":"tool_result","summary":"ok"}],"role":"assistant","source":null,"timestamp":"2026-01-01T00:00:00Z"})");
}

// The same cases run through both writers: quotes, backslashes, control bytes, DEL and multi-byte
// characters must be escaped identically, and an empty vector must give the same text.
TEST(TurnJson, DirectTextMatchesTheTree) {
  Turn a;
  a.role = "user";
  a.source = "ph\"one\\";
  a.blocks = {Block::make_text(std::string(
                  "ctl \x01\x1f\x7f \b\f\n\r\t / \xC3\xA9 \xF0\x9F\x98\x80")),
              Block::make_tool_result("r"), Block::make_tool_use("n\"", "s")};
  Turn b = text_turn("assistant", "x");
  b.timestamp = "t";
  for (const std::vector<Turn>& turns :
       {std::vector<Turn>{}, std::vector<Turn>{a, b}}) {
    EXPECT_EQ(turns_json_text(turns), turns_to_json(turns).dump());
  }
}

// A turn with every optional field set fixes the full key order of both writers; the loop then
// checks that each other kind also comes out identically from both.
TEST(TurnJson, EveryOptionalKeyInOrderInBothWriters) {
  Turn t;
  t.role = "assistant";
  t.kind = Turn::Kind::command;
  t.sidechain = true;
  t.agent_id = "a\"1";
  Block use = Block::make_tool_use("Task", "{}");
  use.id = "toolu_1";
  use.agent_id = "a1";
  Block result = Block::make_tool_result("first");
  result.id = "toolu_1";
  result.is_error = true;
  result.text = "first\nsecond";  // the preview
  result.full_length = 12;
  t.blocks = {Block::make_thinking("why\n"), use, result,
              Block::make_attachment("pdf", "application/pdf"),
              Block::make_attachment("image", "")};
  // A tool_result writes its id as tool_use_id and its text as preview, while a tool_use writes
  // id; an attachment with an empty media type has no media_type key.
  const std::string want =
      R"({"agent_id":"a\"1","blocks":[{"kind":"thinking","text":"why\n"},)"
      R"({"agent_id":"a1","id":"toolu_1","kind":"tool_use","name":"Task","summary":"{}"},)"
      R"({"full_length":12,"is_error":true,"kind":"tool_result","preview":"first\nsecond","summary":"first","tool_use_id":"toolu_1"},)"
      R"({"kind":"attachment","media":"pdf","media_type":"application/pdf"},{"kind":"attachment","media":"image"}],)"
      R"("kind":"command","role":"assistant","sidechain":true,"source":null,"timestamp":null})";
  EXPECT_EQ(turn_to_json(t).dump(), want);
  EXPECT_EQ(turns_json_text({t}), "[" + want + "]");
  for (Turn::Kind kind : {Turn::Kind::tool_result, Turn::Kind::interrupted,
                          Turn::Kind::compact, Turn::Kind::queued}) {
    t.kind = kind;
    EXPECT_EQ(turns_json_text({t}), turns_to_json({t}).dump());
  }
}

}  // namespace
}  // namespace vorda
