// Transcript files as the assistant writes them (JSON Lines, possibly cut
// off, possibly not UTF-8) through the line reader, the conversation parser
// (with and without sub-agents' turns), the tool-output lookup,
// the handoff's recent-turn reader and the record-to-text flattening.
//
// Inputs are read as the whole file, and some also behind a filler line
// that puts the reader's 64 KiB buffer boundary somewhere inside the input
// (or makes the filler itself longer than the buffer), so lines that span
// refills are exercised without megabyte-sized inputs.

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text_util.h"
#include "transcripts/line_reader.h"
#include "transcripts/primer.h"
#include "transcripts/record_text.h"
#include "transcripts/text_preview.h"
#include "transcripts/tool_result_lookup.h"
#include "transcripts/transcript_ids.h"
#include "transcripts/transcript_reader.h"

namespace {

using vorda::LineReader;
using vorda::fuzz::require;

// Every line handed out, each followed by the line feed that ended it,
// must give back the file byte for byte.
void check_line_reader(const std::string& path, std::string_view file) {
  auto reader = LineReader::open(path);
  require(reader.ok(), "line reader opens the file");
  std::string rebuilt;
  std::size_t longest = 0;
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    require(more.ok(), "reading a regular file does not fail");
    if (!*more) break;
    rebuilt.append(line);
    if (line.size() > longest) longest = line.size();
    if ((*reader)->offset() > rebuilt.size()) rebuilt.push_back('\n');
    require((*reader)->offset() == rebuilt.size(),
            "offset counts the bytes handed out");
    // The padding promised past every line must be readable (ASan checks).
    volatile char past_end =
        line.data()[line.size() + LineReader::kPadding - 1];
    (void)past_end;
  }
  require(rebuilt == file, "lines rebuild the file");
  require((*reader)->longest_line() == longest, "longest line is tracked");
  require((*reader)->size_at_open() == file.size(), "size at open");
}

void check_parsers(const std::string& path, std::string_view file) {
  check_line_reader(path, file);

  auto turns = vorda::parse_transcript(path);
  require(turns.ok(), "parse_transcript reads a regular file");
  for (const vorda::Turn& turn : *turns) {
    require(!turn.blocks.empty(), "a turn has at least one block");
  }
  // The hand-written serialiser must match the JSON library's output.
  require(vorda::turns_json_text(*turns) == vorda::turns_to_json(*turns).dump(),
          "turns_json_text equals the dumped tree");

  vorda::TranscriptReadOptions with_sidechains;
  with_sidechains.sidechains = true;
  auto all = vorda::parse_transcript(path, with_sidechains);
  require(all.ok(), "parse_transcript with sidechains reads a regular file");
  for (const vorda::Turn& turn : *all) {
    require(!turn.blocks.empty(), "a turn has at least one block");
    for (const vorda::Block& block : turn.blocks) {
      if (block.kind != vorda::Block::Kind::tool_result) continue;
      require(block.text.empty() == (block.full_length == 0),
              "a preview comes with the full length");
      if (!vorda::is_valid_tool_use_id(block.id)) continue;
      // Found in the usual file; one whose id is written with escapes, or
      // that repeats keys, may not be, but the lookup never fails on it.
      auto whole = vorda::find_tool_result(path, block.id);
      require(whole.ok(), "the tool-output lookup reads a regular file");
      require(!whole->has_value() ||
                  (*whole)->text.size() <= vorda::kMaxToolResultBytes,
              "the whole text is bounded");
    }
  }
  require(vorda::turns_json_text(*all) == vorda::turns_to_json(*all).dump(),
          "turns_json_text equals the dumped tree, with sidechains");

  // The handoff reads the file as text: bytes that are not UTF-8 are an
  // error there, where the conversation reader skips their lines.
  auto recent = vorda::recent_turns(path, 3);
  require(recent.ok() == vorda::is_valid_utf8(file),
          "recent_turns fails exactly on text that is not UTF-8");
  if (recent.ok()) {
    require(recent->size() <= 3, "recent_turns keeps at most n turns");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = vorda::fuzz::scratch_dir() + "/transcript.jsonl";

  vorda::fuzz::write_file(path, input);
  check_parsers(path, input);

  // Each line on its own, as the thread listing and previews see records.
  simdjson::dom::parser parser;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    simdjson::dom::element record;
    if (!parser.parse(line.data(), line.size()).get(record)) {
      if (auto text = vorda::record_text(record)) {
        (void)vorda::preview_line(*text, 140);
      }
    }
    start = end + 1;
  }

  // The same bytes behind a filler line, for one input in four (large
  // files are what makes this target slow): the buffer boundary falls `cut`
  // bytes into the input, or the filler spans more than one buffer.
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t byte : std::basic_string_view<std::uint8_t>(data, size)) {
    hash = (hash ^ byte) * 16777619u;
  }
  if ((hash & 3) != 0) return 0;
  const std::size_t cut = size == 0 ? 0 : (hash >> 2) % (size + 1);
  const std::size_t filler_length = (hash & 0x100) != 0
                                        ? 2 * LineReader::kBufferSize + cut
                                        : LineReader::kBufferSize - 1 - cut;
  std::string shifted(filler_length, 'x');
  shifted.push_back('\n');
  shifted.append(input);
  vorda::fuzz::write_file(path, shifted);
  check_parsers(path, shifted);
  return 0;
}
