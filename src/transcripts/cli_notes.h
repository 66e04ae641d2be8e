// The assistant CLI's own notes written into a transcript: slash commands
// and the output of local commands, read from the record's one text as the
// CLI writes it. Which record is which is decided in record_kind.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorda {

// "/name args" of a slash command record: a text that starts with a
// <command-name> or <command-message> tag and holds
// <command-name>…</command-name> (and maybe <command-args>…</command-args>).
// The name gets a leading '/' when it lacks one; blank arguments are left
// out.
std::optional<std::string> slash_command_line(std::string_view text);

// The output of a local command: the text between the tags of a text that
// is one <local-command-stdout> (or <local-command-stderr>) element, with
// the terminal's escape sequences (colours, bold) taken out.
std::optional<std::string> local_command_output(std::string_view text);

}  // namespace vorda
