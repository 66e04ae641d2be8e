/*
 * Collects the latest turns of a transcript and lays them out as a Markdown message for a new
 * session. recent_turns gathers records through scan_records and passes on its error, and
 * build_primer formats those turns with the transcript's summary fields.
 */
#include "transcripts/primer.h"

#include <fmt/format.h>

#include "transcripts/record_text.h"
#include "transcripts/text_preview.h"
#include "transcripts/transcript_dir.h"

namespace vorda {

Result<std::vector<RoleText>> recent_turns(const std::string& path,
                                           std::size_t n) {
  std::vector<RoleText> turns;
  Status scanned = scan_records(path, [&](simdjson::dom::element rec) {
    auto type = dom_string_field(rec, "type");
    // Only user and assistant records count; one whose text is blank or absent is skipped and so
    // not counted against n.
    if (!type || (*type != "assistant" && *type != "user")) return;
    std::string text = record_text(rec).value_or("");
    if (is_blank(text)) return;
    simdjson::dom::element message;
    std::optional<std::string_view> role;
    if (!rec.at_key("message").get(message))
      role = dom_string_field(message, "role");
    // The role falls back to the record type when message or its role is missing.
    turns.push_back({std::string(role ? *role : *type), std::move(text)});
  });
  if (!scanned) return scanned.error();
  // Every kept turn is held until the scan ends; then all but the last n are erased, so n of 0
  // leaves none.
  if (turns.size() > n)
    turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(n));
  return turns;
}

std::string build_primer(const std::string& label,
                         const VscodeTranscript& transcript,
                         const std::vector<RoleText>& turns) {
  std::string out = fmt::format("# Working on: {}\n\n", label);
  out +=
      "I'm continuing this work from a VSCode Claude Code chat. Below is the "
      "recent context. Please pick up where it left off \xE2\x80\x94 I may "
      "follow up with new questions on my phone.\n\n";
  // Optional fields get a bullet only when set; the turn count is always written.
  if (transcript.cwd) out += fmt::format("- cwd: `{}`\n", *transcript.cwd);
  if (transcript.permission_mode) {
    out += fmt::format("- permissionMode: `{}`\n", *transcript.permission_mode);
  }
  if (transcript.first_user) {
    out += fmt::format("- original request: {}\n", *transcript.first_user);
  }
  out += fmt::format("- prior turns: {}\n\n", transcript.turn_count);
  out += "## Recent transcript\n\n";
  for (const RoleText& t : turns)
    out += fmt::format("### {}\n{}\n\n", t.role, t.text);
  out += "## Now\n\nReady for follow-ups.\n";
  return out;
}

}  // namespace vorda
