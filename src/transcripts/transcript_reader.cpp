#include "transcripts/transcript_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <simdjson.h>

#include "text_util.h"
#include "transcripts/line_reader.h"
#include "transcripts/resumable_parse.h"
#include "transcripts/transcript_record.h"
#include "transcripts/turn_builder.h"

namespace vorda {

namespace od = simdjson::ondemand;

Result<std::string> projects_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return Error("HOME not set", {"environment variable not found"});
  }
  if (!is_valid_utf8(home)) {
    return Error("HOME not set",
                 {"environment variable was not valid unicode"});
  }
  std::string dir = home;
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += ".claude/projects/-home-vorda-project";
  return dir;
}

TranscriptStat transcript_stat_of(std::string path, const struct stat& info) {
  TranscriptStat st;
  st.path = std::move(path);
  st.device = static_cast<std::uint64_t>(info.st_dev);
  st.inode = static_cast<std::uint64_t>(info.st_ino);
  st.mtime_secs = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  st.mtime_nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  st.size = static_cast<std::uint64_t>(info.st_size);
  return st;
}

Result<TranscriptStat> stat_transcript(const std::string& uuid) {
  auto dir = projects_dir();
  if (!dir) return dir.error();
  std::string path = fmt::format("{}/{}.jsonl", *dir, uuid);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return Error(ErrorKind::not_found, fmt::format("transcript not found: {}", uuid));
    }
    return os_error(err);
  }
  TranscriptStat st = transcript_stat_of(std::move(path), info);
  if (st.size > MAX_TRANSCRIPT_BYTES) {
    return Error(ErrorKind::too_large, fmt::format(
        "transcript exceeds {} MB cap ({}); refusing full-parse to protect "
        "daemon memory",
        MAX_TRANSCRIPT_BYTES / (1024 * 1024), st.size));
  }
  return st;
}

namespace {

// A parser keeps buffers sized to the longest line it has seen; past this
// size they are dropped after the parse so that one huge line does not pin
// memory in every worker thread for the life of the daemon.
constexpr std::size_t kParserKeepCapacity = 4 * 1024 * 1024;

std::unique_ptr<od::parser>& thread_parser_slot() {
  thread_local std::unique_ptr<od::parser> parser;
  return parser;
}

od::parser& thread_parser() {
  auto& slot = thread_parser_slot();
  if (!slot) slot = std::make_unique<od::parser>();
  return *slot;
}

std::vector<Block>& block_scratch() {
  thread_local std::vector<Block> blocks;
  return blocks;
}

std::vector<TaskCall>& task_scratch() {
  thread_local std::vector<TaskCall> tasks;
  return tasks;
}

void trim_thread_buffers() {
  auto& slot = thread_parser_slot();
  if (slot && slot->capacity() > kParserKeepCapacity) slot.reset();
  // Blocks of a record that was left half read must not stay with the
  // thread, nor the room a record with very many blocks needed.
  std::vector<Block>& scratch = block_scratch();
  scratch.clear();
  if (scratch.capacity() > 64) std::vector<Block>().swap(scratch);
  task_scratch().clear();
}

// Grows the turn list to what the whole file will likely need, judged by
// the turns per byte so far, so that a large transcript is moved a couple
// of times rather than once per doubling.
void reserve_for_whole_file(std::vector<Turn>& turns, std::uint64_t offset,
                            std::uint64_t file_size) {
  const std::size_t n = turns.size();
  std::size_t want = n + n / 4 + 16;
  if (offset > 0 && file_size > offset) {
    const double per_byte = static_cast<double>(n) / static_cast<double>(offset);
    const auto expected = static_cast<std::size_t>(
        per_byte * static_cast<double>(file_size) * 1.05) + 16;
    want = std::max(want, expected);
  }
  turns.reserve(want);
}

}  // namespace

Result<ParsedLines> parse_transcript_lines(const std::string& path, std::uint64_t start,
                                           bool sidechains, TurnBuilder& builder,
                                           std::string tail) {
  auto reader = LineReader::open(path, start);
  if (!reader) return reader.error();
  od::parser& parser = thread_parser();
  TranscriptRecord record;
  record.blocks = &block_scratch();
  record.tasks = &task_scratch();
  std::string join;  // sized by the longest joined tool output; freed here
  record.join = &join;
  std::vector<Turn>& turns = builder.turns();
  ParsedLines parsed;
  parsed.end = start;
  parsed.tail = std::move(tail);
  std::string_view line;
  while (true) {
    const std::uint64_t line_start = (*reader)->offset();
    auto more = (*reader)->next(line);
    if (!more) {
      trim_thread_buffers();
      return Error::wrap(fmt::format("read transcript {}", path), more.error());
    }
    if (!*more) break;
    const bool finished = (*reader)->last_line_terminated();
    parsed.end = finished ? (*reader)->offset() : line_start;
    if (finished) {
      // The last bytes of what was read, line feed included.
      std::string& kept = parsed.tail;
      const std::size_t take = std::min(line.size(), kResumeTailBytes);
      kept.append(line.substr(line.size() - take));
      kept += '\n';
      if (kept.size() > kResumeTailBytes) kept.erase(0, kept.size() - kResumeTailBytes);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!read_transcript_record(parser, line, sidechains, record)) continue;
    if (!finished) parsed.resumable = false;
    if (turns.size() == turns.capacity()) {
      reserve_for_whole_file(turns, (*reader)->offset(),
                             (*reader)->size_at_open());
    }
    builder.add(record);
  }
  trim_thread_buffers();
  return parsed;
}

Result<std::vector<Turn>> parse_transcript(const std::string& path,
                                           const TranscriptReadOptions& options) {
  TurnBuilder builder(options);
  auto parsed = parse_transcript_lines(path, 0, options.sidechains, builder);
  if (!parsed) return parsed.error();
  return std::move(builder.turns());
}

}  // namespace vorda
