/*
 * Table-driven tests for the screen reading in pane_screen.h and for the key allow-list in
 * pane_keys.h. Each row pairs an input with its exact expected output and a label. SCOPED_TRACE
 * attaches that label to any failure, so a broken row names itself while the loop goes on through
 * the rest.
 */
#include "tmux/pane_screen.h"

#include <string>

#include <gtest/gtest.h>

#include "tmux/pane_keys.h"

namespace vorda {
namespace {

TEST(StyledScreenHtml, Table) {
  struct Case {
    const char* what;
    std::string captured;
    std::string html;
  };
  // Each row shows one rule through its expected string. In the 256-colour row, 38;5;196 sets the
  // foreground, 48;2;1;2;3 adds a background of #010203 while the foreground stays, and 39;49
  // resets both, so Z comes out bare. In the grey ramp, 232 gives 8 (#080808) and 255 gives 8 + 23
  // × 10 = 238 (#eeeeee); cube index 16 is black.
  const Case cases[] = {
      {"plain text is escaped", "a <b> & \"c\" 'd'\n",
       "a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;"},
      {"bold bright cyan, then reset",
       "\x1b[1;96m\u276f 1. Red\x1b[0m\n  2. Green\n",
       "<span style=\"color:#29b8db;font-weight:bold;\">\u276f 1. "
       "Red</span>\n  2. Green"},
      {"256 colours and true colour, foreground and background",
       "\x1b[38;5;196mX\x1b[48;2;1;2;3mY\x1b[39;49mZ",
       "<span style=\"color:#ff0000;\">X</span>"
       "<span style=\"color:#ff0000;background-color:#010203;\">Y</span>Z"},
      {"grey ramp and the cube",
       "\x1b[38;5;232mA\x1b[38;5;255mB\x1b[38;5;16mC\x1b[m",
       "<span style=\"color:#080808;\">A</span>"
       "<span style=\"color:#eeeeee;\">B</span>"
       "<span style=\"color:#000000;\">C</span>"},
      {"reverse video on default colours",
       "\x1b[7m sel \x1b[27m",
       "<span style=\"color:#16181d;background-color:#e6e6e6;\"> sel "
       "</span>"},
      {"a span never crosses a line", "\x1b[4mab\ncd\x1b[24m",
       "<span style=\"text-decoration:underline;\">ab</span>\n"
       "<span style=\"text-decoration:underline;\">cd</span>"},
      {"hyperlinks, other sequences and controls are dropped",
       "\x1b]8;;https://x.example\x1b\\link\x1b]8;;\x07\x1b[2J\x1b(B\x07ok\r",
       "linkok"},
      {"blank lines at the bottom are left out", "top\n\n  \nmid\n\n\n\n",
       "top\n\n  \nmid"},
      {"an empty screen", "\n\n\n", ""},
      {"a markup attempt stays text", "\x1b[31m<script>alert(1)</script>",
       "<span style=\"color:#cd3131;\">&lt;script&gt;alert(1)&lt;/script&gt;"
       "</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(styled_screen_html(c.captured), c.html);
  }
}

TEST(ScreenChoices, NumberedListsAndYesNoQuestions) {
  using C = ScreenChoice;
  struct Case {
    const char* what;
    std::string screen;
    std::vector<C> choices;
  };
  // The rows fix the dialog rules. A list counts only with a cursor mark, and only if it starts at
  // 1 with at least two options. A prompt line, or five lines of text below the list, mean it is
  // gone, while a blank line and one hint line are allowed. A yes/no question counts when only a
  // blank line follows it, but not with four lines after it. Its two choices answer with the
  // letter then Enter, and neither is selected.
  const Case cases[] = {
      {"the stand-in's question",
       "> question\nWhich colour should the button be?\n\u276f 1. Red\n"
       "  2. Green\n  3. Blue\n\n\n",
       {C{"Red", {"1"}, true}, C{"Green", {"2"}, false},
        C{"Blue", {"3"}, false}}},
      {"the cursor on a later option, descriptions between options",
       "Pick one\n  1. Yes\n     do it\n\u276f 2. No\n     leave it\n",
       {C{"Yes", {"1"}, false}, C{"No", {"2"}, true}}},
      {"inside a box",
       "\u256d\u2500\u2500\u256e\n\u2502 Trust this folder?  \u2502\n"
       "\u2502 \u276f 1. Yes, proceed \u2502\n\u2502   2. No, exit      \u2502\n"
       "\u2570\u2500\u2500\u256f\n",
       {C{"Yes, proceed", {"1"}, true}, C{"No, exit", {"2"}, false}}},
      {"a numbered list without a cursor is conversation, not a dialog",
       "Steps:\n1. build\n2. test\n> ", {}},
      {"the last marked list wins",
       "\u276f 1. Old\n  2. Older\ntext\n\u203a 1. New\n  2. Newer\n",
       {C{"New", {"1"}, true}, C{"Newer", {"2"}, false}}},
      {"an answered question: the prompt is back below it",
       "\u276f 1. Red\n  2. Green\nChose: Green\nYou chose Green\n> \n", {}},
      {"key hints below the options",
       "\u276f 1. Yes\n  2. No\n\nEnter to select \u00b7 Esc to cancel\n",
       {C{"Yes", {"1"}, true}, C{"No", {"2"}, false}}},
      {"too much text below the list",
       "\u276f 1. Yes\n  2. No\na\nb\nc\nd\ne\n", {}},
      {"a list must start at 1 and count up", "\u276f 2. B\n  3. C\n", {}},
      {"one option is no choice", "\u276f 1. Only\n", {}},
      {"a yes/no question on the last lines",
       "Allow Bash? (y/n)\n\n",
       {C{"Yes", {"y", "Enter"}, false}, C{"No", {"n", "Enter"}, false}}},
      {"[Y/n] in any case", "Continue? [Y/n] ",
       {C{"Yes", {"y", "Enter"}, false}, C{"No", {"n", "Enter"}, false}}},
      {"a yes/no question far up the screen is old",
       "Allow? (y/n)\none\ntwo\nthree\nfour\n", {}},
      {"nothing to answer", "> \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(screen_choices(c.screen), c.choices);
  }
}

// Named keys must match exactly and pass as names (literal false); single digits and lowercase y
// and n pass as literal characters.
TEST(PaneKeys, AllowListOnly) {
  for (const char* named : {"Enter", "Escape", "Up", "Down", "Left", "Right",
                            "Tab", "BTab", "Space", "BSpace"}) {
    SCOPED_TRACE(named);
    auto key = check_pane_key(named);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, (PaneKey{named, false}));
  }
  for (const char* literal : {"0", "1", "5", "9", "y", "n"}) {
    SCOPED_TRACE(literal);
    auto key = check_pane_key(literal);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, (PaneKey{literal, true}));
  }
  struct Refused {
    std::string key, message;
  };
  // Refused keys include lowercase names, a modifier form, uppercase Y, two digits, empty text, a
  // semicolon, a trailing space and an embedded NUL. The message quotes the key with the NUL
  // written as a backslash and 0.
  const Refused refused[] = {
      {"enter", "key not allowed: \"enter\""},
      {"C-c", "key not allowed: \"C-c\""},
      {"Y", "key not allowed: \"Y\""},
      {"10", "key not allowed: \"10\""},
      {"rm -rf /", "key not allowed: \"rm -rf /\""},
      {"", "key not allowed: \"\""},
      {";", "key not allowed: \";\""},
      {"Enter ", "key not allowed: \"Enter \""},
      {std::string("1\0", 2), "key not allowed: \"1\\0\""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.key);
    auto key = check_pane_key(r.key);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message, r.message);
  }
}

}  // namespace
}  // namespace vorda
