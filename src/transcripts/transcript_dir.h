// The walk over projects_dir that the thread listing and the transcript
// binding share, and the whole-file record scan they use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "error.h"

namespace vorda {

struct TranscriptFile {
  std::string path;
  std::string uuid;  // the file name without ".jsonl"
};

// Entries named "{uuid}.jsonl" in directory order. Fails only when the
// directory exists but cannot be listed; `missing` is set when it does not
// exist (or its metadata cannot be read).
Result<std::vector<TranscriptFile>> list_transcript_files(const std::string& dir,
                                                          bool& missing);

// Calls `record` for every line of the file that is JSON. Fails when the
// file cannot be read or is not valid UTF-8 as a whole, as reading it whole
// as text would.
Status scan_records(const std::string& path,
                    const std::function<void(simdjson::dom::element)>& record);

}  // namespace vorda
