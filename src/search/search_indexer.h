// Keeps the search index in step with the transcript directory, reading
// only what each transcript appended since the last pass, as the turn
// cache does. A transcript that was replaced, rewritten or cut short is
// indexed again from its start; one that is gone leaves the index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <sys/types.h>

#include "error.h"
#include "search/sqlite_db.h"
#include "transcripts/turn_builder.h"

namespace vorda {

struct IndexPassStats {
  std::size_t files = 0;          // transcripts and sub-agent files seen
  std::size_t files_indexed = 0;  // of those, read this pass
  std::uint64_t bytes = 0;        // bytes newly indexed
  std::uint64_t texts = 0;        // rows added
};

class SearchIndexer {
 public:
  // The index file at `db_path`, the transcripts under `projects`.
  SearchIndexer(std::string db_path, std::string projects);
  ~SearchIndexer();
  SearchIndexer(const SearchIndexer&) = delete;
  SearchIndexer& operator=(const SearchIndexer&) = delete;

  // One pass over every transcript. `stop`, asked between pieces of work,
  // ends the pass early with what was committed kept. A damaged index is
  // moved aside and the pass starts a new one.
  Result<IndexPassStats> update(const std::function<bool()>& stop = {});

 private:
  struct Source;
  struct FileRow;
  struct Resume;
  class Pass;

  Status ensure_open();
  void close();

  std::string db_path_;
  std::string projects_;
  SqliteDb db_;
  // The opened file's identity: a file deleted or replaced under an open
  // connection is noticed and opened (so rebuilt) again.
  dev_t db_device_ = 0;
  ino_t db_inode_ = 0;
  bool checked_ = false;
  // The turn builders of recently indexed transcripts, by file row id, so
  // that an appended transcript is not read from its start again to know
  // its turn numbers.
  std::map<std::int64_t, std::unique_ptr<Resume>> resume_;
  std::uint64_t use_counter_ = 0;
};

}  // namespace vorda
