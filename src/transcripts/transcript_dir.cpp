/*
 * Lists the ".jsonl" entries of a transcript directory and feeds each JSON line of one file to a
 * callback. Listing stats the directory first, so an absent one gives an empty list with `missing`
 * set rather than an error. Scanning reads through LineReader and reuses one simdjson DOM parser
 * for every line.
 */
#include "transcripts/transcript_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "transcripts/line_reader.h"

namespace vorda {

namespace fs = std::filesystem;

Result<std::vector<TranscriptFile>> list_transcript_files(const std::string& dir,
                                                          bool& missing) {
  missing = false;
  struct stat info {};
  // Any stat failure, not only a missing path, yields an empty list and no error.
  if (::stat(dir.c_str(), &info) != 0) {
    missing = true;
    return std::vector<TranscriptFile>{};
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::vector<TranscriptFile> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends the walk quietly, returning the entries gathered so far.
    if (ec) break;
    std::string name = it->path().filename().string();
    // The extension is the text after the last '.', which may not be the
    // first character (".jsonl" alone has none).
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (name.compare(dot + 1, std::string::npos, "jsonl") != 0) continue;
    // For example "a.b.jsonl" yields uuid "a.b", since only the text after the last dot is the
    // extension.
    files.push_back({it->path().string(), name.substr(0, dot)});
  }
  return files;
}

Status scan_records(const std::string& path,
                    const std::function<void(simdjson::dom::element)>& record) {
  auto reader = LineReader::open(path);
  if (!reader) return reader.error();
  simdjson::dom::parser parser;
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more) return more.error();
    if (!*more) break;
    // One invalid line fails the whole scan, even though earlier lines were already passed to
    // `record`.
    if (!simdjson::validate_utf8(line.data(), line.size())) {
      return Error("stream did not contain valid UTF-8");
    }
    // The CR of a CRLF line is cut only after the UTF-8 check, which covers the raw line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    simdjson::dom::element doc;
    // Lines that are not JSON are skipped without failing the scan.
    if (parser.parse(line.data(), line.size(), false).get(doc)) continue;
    // `doc` points into the parser's buffers, so the callback must not keep it past its return;
    // the next parse reuses them.
    record(doc);
  }
  return {};
}

}  // namespace vorda
