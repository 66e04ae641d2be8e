// Reading a captured screen for the chat page: its colours as HTML, and the
// choices a dialog on it offers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorda {

// The screen `capture-pane -e` printed, as HTML: text escaped, each run of
// one style in a <span> whose inline style gives its colour, background,
// bold, italic and underline (reverse video swaps the colours). Other
// escape sequences and control characters are dropped, and blank lines at
// the bottom are left out.
std::string styled_screen_html(std::string_view captured);

struct ScreenChoice {
  std::string label;
  // What answers with this choice: the option's number, or "y"/"n" and
  // Enter for a yes/no question.
  std::vector<std::string> keys;
  // The option the dialog's cursor (❯) is on.
  bool selected = false;

  friend bool operator==(const ScreenChoice&, const ScreenChoice&) = default;
};

// The choices of the dialog at the bottom of a plain screen: the last list
// numbered 1, 2, … with the cursor mark (❯, › or >) before one of its
// options (indented lines between options are their descriptions), with
// no prompt line ("> …") and at most a few lines of hints below it, else a
// "(y/n)" or "[y/n]" question on one of the last lines. Empty when neither
// is there, so a numbered list in the conversation itself offers nothing.
std::vector<ScreenChoice> screen_choices(std::string_view screen);

}  // namespace vorda
