// Reading a transcript into a TurnBuilder from any line on, so that a
// transcript that only grew is read from where the last reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"
#include "transcripts/turn_builder.h"

namespace vorda {

struct ParsedLines {
  // Where the first line not taken into the builder starts: the end of the
  // file, or the start of a last line that is not finished.
  std::uint64_t end = 0;
  // False when a last line without its line feed was taken in (it was
  // whole JSON already): the builder then holds more than the lines up to
  // `end`, and reading on from there would take that line in twice.
  bool resumable = true;
  // The last bytes before `end` (up to kResumeTailBytes): what must still be
  // there for the file to count as only grown.
  std::string tail;
};

inline constexpr std::size_t kResumeTailBytes = 64;

// Parses the lines from byte `start` (a line's start) into `builder`, as
// parse_transcript does from byte 0. `tail` is the bytes before `start`
// as the reading before found them.
Result<ParsedLines> parse_transcript_lines(const std::string& path, std::uint64_t start,
                                           bool sidechains, TurnBuilder& builder,
                                           std::string tail = {});

}  // namespace vorda
