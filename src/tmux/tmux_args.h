// Values made safe for the tmux command line: exact session targets, values
// tmux never expands as formats, and text that send-keys types as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vorda {

// A session name this program hands to tmux. Refused: the empty name (tmux
// reads an empty target as "the current session"), ':' and '.' (tmux
// rewrites them in new names and reads them as window and pane separators
// in targets), '/' (a name tmux does not find is tried as a client's tty
// path, which selects that client's session), a leading '$' (a session id,
// even after '='), control characters and invalid UTF-8.
Status check_session_name(std::string_view name);

// "=name": the session of exactly this name; no prefix or pattern match.
std::string session_target(std::string_view name);
// "=name:": the active pane of exactly this session (send-keys and
// capture-pane need a pane target; "=name" alone finds no pane).
std::string pane_target(std::string_view name);

// tmux expands formats ("#{…}", "#(command)") in the values of -c and -s;
// "##" is its escape for one literal '#'.
std::string format_literal(std::string_view value);

// Text send-keys can type byte for byte: valid UTF-8 whose only control
// characters are tab and newline. A NUL cannot travel in an argument at all,
// and the other controls (C0, DEL and C1) are keys to the pane's program,
// not text: a carriage return submits early, an escape starts a key
// sequence. The error names the first offending character and its offset.
Status check_typeable(std::string_view text);
// The same text with every character check_typeable refuses, and every
// invalid byte, replaced by U+FFFD: for texts this program composes from
// files it reads (the handoff primer), not for what a user typed.
std::string replace_untypeable(std::string_view text);

// Bytes per send-keys call: tmux refuses a client message of more than about
// 16 KiB with "command too long", so longer texts go in several calls.
inline constexpr std::size_t kSendKeysChunkBytes = 8192;

// The arguments of successive `send-keys -l --` calls that type `text`
// exactly: each at most kSendKeysChunkBytes long and cut between UTF-8
// characters. tmux reads an argument's final ';' as a command separator
// (and a final "\;" as ';'), so a chunk ending in ';' gets a backslash before
// that ';', which tmux removes again.
std::vector<std::string> literal_key_chunks(std::string_view text);

}  // namespace vorda
