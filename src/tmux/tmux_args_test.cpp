/*
 * Checks the tmux argument helpers against fixed tables and worked examples: which session names
 * are accepted, the exact target strings, '#' doubling, which texts count as typeable and the
 * exact error wording, replacement of untypeable bytes, and how send-keys text is cut into chunks
 * with a final ';' escaped. Each table row runs under SCOPED_TRACE so a failure names its input,
 * and none of these tests start tmux.
 */
#include "tmux/tmux_args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorda {
namespace {

// Each row pairs a name with whether check_session_name must accept it, and the refused rows cover
// each rule in the header in turn.
TEST(CheckSessionName, Table) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"vorda-fix-0612-1a2b", true},
      {"beta two", true},
      {"*glob*", true},  // exact targets make these plain names
      {"hash#x", true},
      {"=lead", true},
      {"-dash", true},
      {"\xC3\xA5ngstr\xC3\xB6m", true},
      {"", false},
      {"a:b", false},
      {"a.b", false},
      {"pts/0", false},
      {"/dev/pts/0", false},
      {"$0", false},
      {"tab\there", false},
      {"new\nline", false},
      {std::string("nul\0x", 5), false},
      {"esc\x1b", false},
      {"del\x7f", false},
      {"c1\xC2\x85", false},
      {"bad\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = check_session_name(c.name);
    EXPECT_EQ(checked.ok(), c.ok);
  }
  // Beyond ok(), the exact message text is fixed for the empty name and for a name refused for
  // ':'.
  EXPECT_EQ(check_session_name("").error().message, "tmux session name is empty");
  EXPECT_EQ(check_session_name("a:b").error().message,
            "tmux session name \"a:b\" holds ':', which tmux does not keep in a "
            "session name");
}

TEST(Targets, AreExact) {
  EXPECT_EQ(session_target("vorda-x"), "=vorda-x");
  EXPECT_EQ(pane_target("vorda-x"), "=vorda-x:");
}

// Every '#' is doubled, even in a pair that is already doubled: "##" becomes "####", so applying
// format_literal twice would double again.
TEST(FormatLiteral, DoublesEveryHash) {
  EXPECT_EQ(format_literal("/plain/dir"), "/plain/dir");
  EXPECT_EQ(format_literal("#(touch /tmp/x)"), "##(touch /tmp/x)");
  EXPECT_EQ(format_literal("a#{pane_id}##"), "a##{pane_id}####");
}

TEST(CheckTypeable, Table) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: typeable
  };
  // Errors give the code point in U+ form and the byte offset where the character starts; in the
  // U+009B row a two-byte character comes first, so the offset is 2.
  const Case cases[] = {
      {"plain", nullptr},
      {"tab\tand\nnewline", nullptr},
      {"-t=B ; \\; \xC3\xA5 \xF0\x9F\x99\x82", nullptr},
      {std::string("nul\0after", 9),
       "text holds the control character U+0000 at byte 3, which cannot be "
       "typed into a terminal (tab and newline are the only control "
       "characters allowed)"},
      {"cr\r", "text holds the control character U+000D at byte 2, which "
               "cannot be typed into a terminal (tab and newline are the only "
               "control characters allowed)"},
      {"\x1b[A", "text holds the control character U+001B at byte 0, which "
                 "cannot be typed into a terminal (tab and newline are the "
                 "only control characters allowed)"},
      {"x\x7f", "text holds the control character U+007F at byte 1, which "
                "cannot be typed into a terminal (tab and newline are the only "
                "control characters allowed)"},
      {"\xC3\xA5\xC2\x9B", "text holds the control character U+009B at byte "
                           "2, which cannot be typed into a terminal (tab and "
                           "newline are the only control characters allowed)"},
      {"bad\xFF", "text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Status checked = check_typeable(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else {
      // ASSERT ends the row here, so error() is never read from a status that unexpectedly
      // succeeded.
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

TEST(ReplaceUntypeable, LeavesTypeableTextAndMarksTheRest) {
  EXPECT_EQ(replace_untypeable("ok\tfine\n\xC3\xA5"), "ok\tfine\n\xC3\xA5");
  // Nine input bytes give six replacement sequences, one each for the NUL, escape, carriage
  // return, DEL, the two-byte C1 control and the invalid byte, while 'a' and 'b' pass through; the
  // expected literal is split before "b" because 'b' is a hex digit and would otherwise extend the
  // \x escape.
  EXPECT_EQ(replace_untypeable(std::string("a\0b\x1b\r\x7f\xC2\x85\xFF", 9)),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "\xEF\xBF\xBD");
  // Whatever replace_untypeable returns must pass check_typeable, here for C0 controls and a C1
  // control.
  EXPECT_TRUE(check_typeable(replace_untypeable("\x01\x02 x \xC2\x80")).ok());
}

TEST(LiteralKeyChunks, EscapesAFinalSemicolonOnly) {
  using Chunks = std::vector<std::string>;
  // Empty text yields no chunks at all, not one empty chunk.
  EXPECT_EQ(literal_key_chunks(""), Chunks{});
  // A ';' inside a chunk is left alone; only a chunk's final ';' gets a backslash.
  EXPECT_EQ(literal_key_chunks("a;b"), Chunks{"a;b"});
  EXPECT_EQ(literal_key_chunks(";"), Chunks{"\\;"});
  EXPECT_EQ(literal_key_chunks("semi;"), Chunks{"semi\\;"});
  // The text's own backslash stays and one more goes before the ';', so once tmux removes the
  // added one the pane gets the original bytes.
  EXPECT_EQ(literal_key_chunks("bs\\;"), Chunks{"bs\\\\;"});
  // A leading '-' gets no escape; the "--" in the send-keys call keeps it from being read as an
  // option.
  EXPECT_EQ(literal_key_chunks("-t=B"), Chunks{"-t=B"});
}

TEST(LiteralKeyChunks, SplitsLongTextBetweenCharacters) {
  // Two-byte characters after one ASCII byte: a cut at the byte limit would
  // fall inside a character.
  std::string text = "x";
  while (text.size() < 3 * kSendKeysChunkBytes) text += "\xC3\xA5";
  // The text is 1 + 2·12288 + 1 = 24,578 bytes, two more than three full chunks hold, so four
  // chunks result; the leading 'x' also makes a cut at exactly 8192 bytes fall inside a character.
  text += ";";
  std::vector<std::string> chunks = literal_key_chunks(text);
  ASSERT_EQ(chunks.size(), 4u);
  std::string joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    // The extra byte allows for the backslash added before a final ';'.
    EXPECT_LE(chunks[i].size(), kSendKeysChunkBytes + 1);
    EXPECT_TRUE(check_typeable(chunks[i]).ok());  // whole characters only
    joined += chunks[i];
  }
  EXPECT_EQ(chunks.back().substr(chunks.back().size() - 2), "\\;");
  joined.erase(joined.size() - 2, 1);  // tmux drops the escaping backslash
  // After dropping that one backslash, the joined chunks equal the input byte for byte, so no cut
  // lost or split a character.
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace vorda
