/*
 * Keeps the search index's tables in step with the transcript directory, reading each transcript
 * only past the byte offset already indexed. A pass lists every main `<uuid>.jsonl` and its
 * sub-agent files, sorts them oldest first, drops the rows of files no longer on disk, and then
 * reads the new lines of each file whose device, inode or size changed. Each file's texts are
 * remembered as row-id ranges in `spans` so they can be deleted when it is reset or gone. `Pass`
 * owns the prepared statements and the open transaction, and commits about every kCommitBytes.
 * `SearchIndexer` keeps the connection and the main transcripts' turn builders between passes, and
 * retries a pass once after a damaged index is moved aside.
 */
#include "search/search_indexer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <simdjson.h>

#include "fd.h"
#include "search/record_texts.h"
#include "search/search_db.h"
#include "transcripts/line_reader.h"
#include "transcripts/subagent_files.h"
#include "transcripts/transcript_ids.h"
#include "transcripts/transcript_record.h"

namespace vorda {

namespace fs = std::filesystem;

namespace {

// Bytes read between commits: enough to make inserts cheap, little enough
// that a query or another writer never waits long for the lock.
constexpr std::uint64_t kCommitBytes = 8ull * 1024 * 1024;
// Transcripts whose turn builders are kept between passes.
constexpr std::size_t kResumeCapacity = 64;
// Bytes before the indexed end that must be unchanged for a grown file to
// count as appended to.
constexpr std::size_t kTailBytes = 64;

}  // namespace

// A file found on disk this pass. `agent` is empty for a main transcript, and `info` is the stat
// taken when it was listed.
struct SearchIndexer::Source {
  std::string path;
  std::string uuid;
  std::string agent;  // a sub-agent's own file: its agent id
  struct stat info {};
};

// A `files` row. `indexed` is the byte offset read up to, always a line end; `tail` is at most
// kTailBytes of the file's bytes just before it; `size` is the file size stored at the last save.
struct SearchIndexer::FileRow {
  std::int64_t id = 0;
  std::string uuid;
  std::string agent;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t indexed = 0;
  std::string tail;
};

// A builder that has taken in every line of one main transcript before offset `end`. `used` is a
// stamp from use_counter_ that decides which entry is evicted first.
struct SearchIndexer::Resume {
  explicit Resume(std::uint64_t at) : builder(TranscriptReadOptions{}), end(at) {}
  TurnBuilder builder;
  std::uint64_t end = 0;
  std::uint64_t used = 0;
};

namespace {

// Gives the stems of the directory's `.jsonl` files. An error opening or stepping the directory
// ends the list with what was already found, so a missing directory gives an empty list.
std::vector<std::string> main_transcripts(const std::string& projects) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(projects, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".jsonl") continue;
    const std::string stem = p.stem().string();
    // Sub-agent files beside the session's name no session of their own.
    if (!is_safe_transcript_uuid(stem) || has_agent_file_name(stem)) continue;
    names.push_back(stem);
  }
  return names;
}

// Reads the `length` bytes that end at `end` into `out`: with end 1000 and length 64 it reads
// offsets 936 to 999. Returns false when the file cannot be opened or the read comes back short.
bool read_tail(const std::string& path, std::uint64_t end, std::size_t length,
               std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  out.resize(length);
  const ssize_t got = ::pread(fd.get(), out.data(), length,
                              static_cast<off_t>(end - length));
  return got == static_cast<ssize_t>(length);
}

}  // namespace

// One pass's statements and counters over an open database.
class SearchIndexer::Pass {
 public:
  // `stop_` is held by reference, so the function passed in must outlive the pass, as it does in
  // update().
  Pass(SearchIndexer& owner, const std::function<bool()>& stop)
      : owner_(owner), db_(owner.db_.get()), stop_(stop) {}

  // Prepares every statement on this connection. The first failure is returned at once and the
  // later statements stay unprepared, and update() then does not run the pass.
  Status prepare() {
    const std::pair<Statement*, const char*> statements[] = {
        {&select_file_, "SELECT id, uuid, agent, device, inode, size, indexed, tail "
                        "FROM files WHERE path = ?1"},
        {&insert_file_, "INSERT INTO files(path, uuid, agent) VALUES(?1, ?2, ?3)"},
        {&update_file_, "UPDATE files SET device = ?2, inode = ?3, size = ?4, indexed = ?5, "
                        "tail = ?6 WHERE id = ?1"},
        {&insert_text_, "INSERT INTO texts(body, file, turn, role, at, agent) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
        {&insert_span_, "INSERT INTO spans(file, lo, hi) VALUES(?1, ?2, ?3)"},
        {&select_spans_, "SELECT lo, hi FROM spans WHERE file = ?1"},
        {&delete_texts_, "DELETE FROM texts WHERE rowid BETWEEN ?1 AND ?2"},
        {&delete_spans_, "DELETE FROM spans WHERE file = ?1"},
        {&delete_file_, "DELETE FROM files WHERE id = ?1"},
        {&delete_agents_, "DELETE FROM agent_turns WHERE uuid = ?1"},
        {&upsert_agent_, "INSERT INTO agent_turns(uuid, agent, turn) VALUES(?1, ?2, ?3) "
                         "ON CONFLICT(uuid, agent) DO UPDATE SET turn = excluded.turn"},
        {&all_files_, "SELECT id, path, uuid, agent FROM files"},
    };
    for (auto [stmt, sql] : statements) {
      auto prepared = Statement::prepare(db_, sql);
      if (!prepared) return prepared.error();
      *stmt = std::move(*prepared);
    }
    return {};
  }

  // Lists the files, forgets vanished ones in their own transaction, and indexes each changed
  // file; the last file's transaction stays open until the commit at the end.
  Result<IndexPassStats> run() {
    std::vector<Source> sources = list_sources();
    stats_.files = sources.size();
    // Oldest first, so the newest texts get the highest row ids.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
      // Only whole seconds of mtime are compared; files from the same second are ordered by path,
      // so the order stays the same from pass to pass.
      if (a.info.st_mtim.tv_sec != b.info.st_mtim.tv_sec) {
        return a.info.st_mtim.tv_sec < b.info.st_mtim.tv_sec;
      }
      return a.path < b.path;
    });
    if (Status s = forget_missing(sources); !s) return s.error();
    for (const Source& source : sources) {
      if (stopped()) break;
      auto row = find_file(source.path);
      if (!row) return row.error();
      // A quick filter read outside any transaction; index_file() reads the row again under the
      // write lock before it trusts it.
      if (*row && unchanged(**row, source.info)) continue;
      if (Status s = index_file(source); !s) {
        // What was not committed is read again, so the kept builders,
        // which took it in, would be ahead of the index.
        owner_.resume_.clear();
        (void)finish_transaction(false);
        return s.error();
      }
    }
    // Commits whatever the last indexed file left open; this does nothing when a stop left no
    // transaction open.
    if (Status s = finish_transaction(true); !s) return s.error();
    return stats_;
  }

 private:
  bool stopped() const { return stop_ && stop_(); }

  // Only identity and size are compared: a file of the same size on the same device and inode
  // counts as unchanged.
  static bool unchanged(const FileRow& row, const struct stat& info) {
    return row.device == static_cast<std::uint64_t>(info.st_dev) &&
           row.inode == static_cast<std::uint64_t>(info.st_ino) &&
           row.size == static_cast<std::uint64_t>(info.st_size);
  }

  // A main transcript that cannot be stat'd or is not a regular file is skipped together with its
  // sub-agent files, because the `continue` comes before they are listed.
  std::vector<Source> list_sources() const {
    std::vector<Source> out;
    for (const std::string& uuid : main_transcripts(owner_.projects_)) {
      Source main;
      main.path = (fs::path(owner_.projects_) / (uuid + ".jsonl")).string();
      main.uuid = uuid;
      if (::stat(main.path.c_str(), &main.info) != 0 || !S_ISREG(main.info.st_mode)) continue;
      out.push_back(std::move(main));
      for (SubagentFile& agent : list_subagent_files(owner_.projects_, uuid)) {
        Source sub;
        sub.path = agent.file.path;
        sub.uuid = uuid;
        sub.agent = agent.agent_id;
        if (::stat(sub.path.c_str(), &sub.info) != 0 || !S_ISREG(sub.info.st_mode)) continue;
        out.push_back(std::move(sub));
      }
    }
    return out;
  }

  // Does nothing when a transaction is already open, so callers may call it freely; a new
  // transaction starts the byte count toward the next commit.
  Status begin() {
    if (in_transaction_) return {};
    // IMMEDIATE: the offsets read next stay true until the commit, even
    // with a second indexer (the command line's) at work.
    if (Status s = sqlite_exec(db_, "BEGIN IMMEDIATE"); !s) return s;
    in_transaction_ = true;
    pending_bytes_ = 0;
    return {};
  }

  // The flag is cleared before the statement runs, so a failed COMMIT is not tried again here;
  // update() rolls back any transaction still open.
  Status finish_transaction(bool commit) {
    if (!in_transaction_) return {};
    in_transaction_ = false;
    return sqlite_exec(db_, commit ? "COMMIT" : "ROLLBACK");
  }

  // Returns nullopt when no row has this path. The statement is reset on every path so that it can
  // be bound again.
  Result<std::optional<FileRow>> find_file(const std::string& path) {
    select_file_.bind(1, path);
    auto found = select_file_.step();
    if (!found) {
      select_file_.reset();
      return found.error();
    }
    std::optional<FileRow> row;
    if (*found) {
      row.emplace();
      row->id = select_file_.column_int(0);
      row->uuid = select_file_.column_text(1);
      row->agent = select_file_.column_text(2);
      row->device = static_cast<std::uint64_t>(select_file_.column_int(3));
      row->inode = static_cast<std::uint64_t>(select_file_.column_int(4));
      row->size = static_cast<std::uint64_t>(select_file_.column_int(5));
      row->indexed = static_cast<std::uint64_t>(select_file_.column_int(6));
      row->tail = select_file_.column_text(7);
    }
    select_file_.reset();
    return row;
  }

  // Every text of file `id`, and what else hangs on it.
  Status delete_texts(std::int64_t id) {
    // Gathers all of the file's spans and resets the select before any delete runs. Each span is a
    // lo..hi range of text row ids written by save_progress().
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    select_spans_.bind(1, id);
    while (true) {
      auto more = select_spans_.step();
      if (!more) {
        select_spans_.reset();
        return more.error();
      }
      if (!*more) break;
      spans.emplace_back(select_spans_.column_int(0), select_spans_.column_int(1));
    }
    select_spans_.reset();
    for (auto [lo, hi] : spans) {
      delete_texts_.bind(1, lo);
      delete_texts_.bind(2, hi);
      if (Status s = delete_texts_.run(); !s) return s;
    }
    delete_spans_.bind(1, id);
    return delete_spans_.run();
  }

  // Paths are sorted so that each `files` row is checked with a binary search. A transaction is
  // opened only when some row is gone.
  Status forget_missing(const std::vector<Source>& sources) {
    std::vector<std::string> present;
    present.reserve(sources.size());
    for (const Source& s : sources) present.push_back(s.path);
    std::sort(present.begin(), present.end());
    struct Gone {
      std::int64_t id;
      std::string uuid;
      bool main;
    };
    std::vector<Gone> gone;
    while (true) {
      auto more = all_files_.step();
      if (!more) {
        all_files_.reset();
        return more.error();
      }
      if (!*more) break;
      const std::string path(all_files_.column_text(1));
      if (!std::binary_search(present.begin(), present.end(), path)) {
        // An empty agent column marks a main transcript: only its removal also clears that
        // session's agent_turns rows.
        gone.push_back({all_files_.column_int(0), std::string(all_files_.column_text(2)),
                        all_files_.column_text(3).empty()});
      }
    }
    all_files_.reset();
    if (gone.empty()) return {};
    if (Status s = begin(); !s) return s;
    for (const Gone& g : gone) {
      if (Status s = delete_texts(g.id); !s) return s;
      if (g.main) {
        delete_agents_.bind(1, g.uuid);
        if (Status s = delete_agents_.run(); !s) return s;
      }
      delete_file_.bind(1, g.id);
      if (Status s = delete_file_.run(); !s) return s;
      // The kept builder of a removed row is dropped too, so a later row that reuses the id cannot
      // resume from it.
      owner_.resume_.erase(g.id);
    }
    return finish_transaction(true);
  }

  // Writes the pending range of inserted row ids as a span, then the file's identity, size, offset
  // and tail. A span_lo_ of 0 means no text was inserted since the last save.
  Status save_progress(std::int64_t id, const struct stat& info, std::uint64_t indexed,
                       std::string_view tail) {
    if (span_lo_ != 0) {
      insert_span_.bind(1, id);
      insert_span_.bind(2, span_lo_);
      insert_span_.bind(3, span_hi_);
      if (Status s = insert_span_.run(); !s) return s;
      span_lo_ = span_hi_ = 0;
    }
    update_file_.bind(1, id);
    update_file_.bind(2, static_cast<std::int64_t>(info.st_dev));
    update_file_.bind(3, static_cast<std::int64_t>(info.st_ino));
    update_file_.bind(4, static_cast<std::int64_t>(info.st_size));
    update_file_.bind(5, static_cast<std::int64_t>(indexed));
    update_file_.bind(6, tail);
    return update_file_.run();
  }

  // Sub-agent files pass no turn, which stores NULL. Each insert widens the pending span to take
  // in the new row id.
  Status insert_text(std::int64_t file, std::optional<std::size_t> turn,
                     const SearchText& text, std::string_view at, std::string_view agent) {
    insert_text_.bind(1, text.text);
    insert_text_.bind(2, file);
    if (turn) {
      insert_text_.bind(3, static_cast<std::int64_t>(*turn));
    } else {
      insert_text_.bind_null(3);
    }
    insert_text_.bind(4, text.role);
    insert_text_.bind(5, at);
    insert_text_.bind(6, agent);
    if (Status s = insert_text_.run(); !s) return s;
    const std::int64_t rowid = sqlite3_last_insert_rowid(db_);
    if (span_lo_ == 0) span_lo_ = rowid;
    span_hi_ = rowid;
    ++stats_.texts;
    return {};
  }

  // Starts or keeps the write transaction, finds or creates the `files` row, and decides whether
  // the file must be read again from offset 0.
  Status index_file(const Source& source) {
    if (Status s = begin(); !s) return s;
    // Read again under the write lock: another indexer may have moved on.
    auto found = find_file(source.path);
    if (!found) return found.error();
    FileRow row;
    if (*found) {
      row = std::move(**found);
    } else {
      insert_file_.bind(1, source.path);
      insert_file_.bind(2, source.uuid);
      insert_file_.bind(3, source.agent);
      if (Status s = insert_file_.run(); !s) return s;
      row.id = sqlite3_last_insert_rowid(db_);
      row.uuid = source.uuid;
      row.agent = source.agent;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(source.info.st_size);
    // A reset happens when the path now names another file, when the file is shorter than the
    // indexed offset, or when its bytes before that offset no longer match the stored tail. For
    // example, with indexed 5000 and a 64-byte tail, bytes 4936 to 4999 are read again and
    // compared.
    bool reset = false;
    if (*found) {
      const bool same_file = row.device == static_cast<std::uint64_t>(source.info.st_dev) &&
                             row.inode == static_cast<std::uint64_t>(source.info.st_ino);
      if (!same_file || size < row.indexed) {
        reset = true;
      } else if (!row.tail.empty()) {
        std::string now;
        reset = !read_tail(source.path, row.indexed, row.tail.size(), now) || now != row.tail;
      }
    }
    if (reset) {
      if (Status s = delete_texts(row.id); !s) return s;
      // The turns recorded for sub-agents belong to the main transcript, so only its reset clears
      // them.
      if (row.agent.empty()) {
        delete_agents_.bind(1, row.uuid);
        if (Status s = delete_agents_.run(); !s) return s;
      }
      row.indexed = 0;
      row.tail.clear();
      owner_.resume_.erase(row.id);
    }
    // Counts every file that reaches this point, even when it has no new complete line.
    ++stats_.files_indexed;
    return read_lines(source, row);
  }

  // The builder that has taken in the lines before `start` of a main
  // transcript: kept from the last pass, or made again by reading them.
  Result<TurnBuilder*> builder_at(const Source& source, std::int64_t id, std::uint64_t start) {
    // Reuses the kept builder only when it stopped exactly at `start`. Otherwise it makes a new
    // one and replays the file from offset 0. Because `start` is always a line end, this feeds
    // every line that ends at or before it.
    auto& slot = owner_.resume_[id];
    if (slot && slot->end == start) {
      slot->used = ++owner_.use_counter_;
      return &slot->builder;
    }
    slot = std::make_unique<Resume>(0);
    slot->used = ++owner_.use_counter_;
    if (start > 0) {
      auto reader = LineReader::open(source.path);
      if (!reader) return reader.error();
      std::string_view line;
      while ((*reader)->offset() < start) {
        auto more = (*reader)->next(line);
        if (!more) return more.error();
        if (!*more) break;
        feed(slot->builder, line);
      }
      slot->end = start;
    }
    // With more than kResumeCapacity entries, the one with the smallest `used` stamp is dropped,
    // unless it is the builder just made. For example, a 65th entry evicts the least recently used
    // of the other 64.
    if (owner_.resume_.size() > kResumeCapacity) {
      auto oldest = owner_.resume_.begin();
      for (auto it = owner_.resume_.begin(); it != owner_.resume_.end(); ++it) {
        if (it->second->used < oldest->second->used) oldest = it;
      }
      if (oldest->first != id) owner_.resume_.erase(oldest);
    }
    return &owner_.resume_[id]->builder;
  }

  // Takes one line into the builder; the turn it went to, or the one
  // before when it made none (a sub-agent's record, a note the
  // conversation does not show).
  std::size_t feed(TurnBuilder& builder, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<Turn>& turns = builder.turns();
    const std::size_t before = turns.size();
    builder.forget_changes();
    record_.blocks = &blocks_;
    record_.tasks = &tasks_;
    record_.join = &join_;
    if (!line.empty() && read_transcript_record(od_parser_, line, false, record_)) {
      builder.add(record_);
    }
    if (turns.size() > before) return turns.size() - 1;
    if (builder.first_changed() < turns.size()) return builder.first_changed();
    return turns.empty() ? 0 : turns.size() - 1;
  }

  // The sub-agents whose Task calls the last line changed: where a hit in
  // their files points.
  Status note_agents(TurnBuilder& builder, const std::string& uuid) {
    std::vector<Turn>& turns = builder.turns();
    for (std::size_t t = builder.first_changed(); t < turns.size(); ++t) {
      for (const Block& block : turns[t].blocks) {
        if (block.kind != Block::Kind::tool_use || block.agent_id.empty()) continue;
        upsert_agent_.bind(1, uuid);
        upsert_agent_.bind(2, block.agent_id);
        upsert_agent_.bind(3, static_cast<std::int64_t>(t));
        if (Status s = upsert_agent_.run(); !s) return s;
      }
    }
    return {};
  }

  // Only main transcripts use a builder, and only they give texts a turn number. Lines are read
  // from `row.indexed`, and the offset and tail advance after each complete line.
  Status read_lines(const Source& source, FileRow& row) {
    const bool main = row.agent.empty();
    TurnBuilder* builder = nullptr;
    if (main) {
      auto at = builder_at(source, row.id, row.indexed);
      if (!at) return at.error();
      builder = *at;
    }
    auto reader = LineReader::open(source.path, row.indexed);
    if (!reader) return reader.error();
    std::uint64_t indexed = row.indexed;
    std::string tail = row.tail;
    std::string_view line;
    while (true) {
      const std::uint64_t line_start = (*reader)->offset();
      auto more = (*reader)->next(line);
      if (!more) return more.error();
      if (!*more) break;
      // A last line still being written waits for its line feed.
      if (!(*reader)->last_line_terminated()) break;
      std::optional<std::size_t> turn;
      if (main) {
        turn = feed(*builder, line);
        if (Status s = note_agents(*builder, row.uuid); !s) return s;
      }
      std::string_view body = line;
      if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
      // Texts from a main transcript keep their agent only when the record is a sidechain. Texts
      // from a sub-agent file always take that file's agent id.
      if (!body.empty() && read_record_texts(dom_parser_, body, texts_)) {
        std::string_view agent = main ? std::string_view(texts_.agent) : row.agent;
        if (main && !texts_.sidechain) agent = {};
        for (const SearchText& text : texts_.texts) {
          if (Status s = insert_text(row.id, turn, text, texts_.timestamp, agent); !s) return s;
        }
      }
      indexed = (*reader)->offset();
      // The tail gets the line's last bytes plus its line feed and is cut back to kTailBytes. For
      // example, a 60-byte tail plus a 10-byte line and '\n' is 71 bytes, so the first 7 are
      // erased. index_file() compares it with the file's bytes before `indexed`.
      const std::size_t keep = std::min(line.size(), kTailBytes);
      tail.append(line.substr(line.size() - keep));
      tail += '\n';
      if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
      stats_.bytes += indexed - line_start;
      pending_bytes_ += indexed - line_start;
      // Saves progress, moves the kept builder's end to the committed offset, and commits, so that
      // the stored offset and the builder agree. The stop request is checked only right after such
      // a commit.
      if (pending_bytes_ >= kCommitBytes) {
        if (Status s = save_progress(row.id, source.info, indexed, tail); !s) return s;
        if (main) owner_.resume_[row.id]->end = indexed;
        if (Status s = finish_transaction(true); !s) return s;
        if (stopped()) return {};
        if (Status s = begin(); !s) return s;
      }
    }
    // The size recorded is the one seen before reading: lines appended
    // meanwhile are read on the next pass.
    struct stat info = source.info;
    // Lines appended while reading can carry `indexed` past the listed size: with 1000 listed and
    // 1200 read, the stored size becomes 1200.
    if (indexed > static_cast<std::uint64_t>(info.st_size)) info.st_size = static_cast<off_t>(indexed);
    if (Status s = save_progress(row.id, info, indexed, tail); !s) return s;
    if (main) owner_.resume_[row.id]->end = indexed;
    return {};
  }

  SearchIndexer& owner_;
  // The connection owned by owner_.db_, borrowed for the pass.
  sqlite3* db_;
  const std::function<bool()>& stop_;
  IndexPassStats stats_;
  bool in_transaction_ = false;
  std::uint64_t pending_bytes_ = 0;
  // The row ids of the first and last text inserted since the last save_progress(); 0 when none.
  std::int64_t span_lo_ = 0;
  std::int64_t span_hi_ = 0;
  Statement select_file_, insert_file_, update_file_, insert_text_, insert_span_,
      select_spans_, delete_texts_, delete_spans_, delete_file_, delete_agents_,
      upsert_agent_, all_files_;
  // The on-demand parser reads turn records for the builder; the DOM parser reads the searchable
  // texts.
  simdjson::ondemand::parser od_parser_;
  simdjson::dom::parser dom_parser_;
  TranscriptRecord record_;
  std::vector<Block> blocks_;
  std::vector<TaskCall> tasks_;
  std::string join_;
  RecordTexts texts_;
};

// Opens nothing: the database is opened by the first update().
SearchIndexer::SearchIndexer(std::string db_path, std::string projects)
    : db_path_(std::move(db_path)), projects_(std::move(projects)) {}

SearchIndexer::~SearchIndexer() = default;

// The kept builders are cleared with the connection because their keys are row ids of the database
// being closed.
void SearchIndexer::close() {
  db_.reset();
  resume_.clear();
}

// Keeps the open connection while the path still names the same device and inode. Otherwise it
// reopens, and runs the quick check only the first time this indexer opens the file.
Status SearchIndexer::ensure_open() {
  struct stat info {};
  const bool exists = ::stat(db_path_.c_str(), &info) == 0;
  if (db_ && exists && info.st_dev == db_device_ && info.st_ino == db_inode_) return {};
  // Deleted or replaced under the connection: the index starts again.
  close();
  auto db = open_search_db(db_path_, !checked_);
  if (!db) return db.error();
  checked_ = true;
  db_ = std::move(*db);
  if (::stat(db_path_.c_str(), &info) == 0) {
    db_device_ = info.st_dev;
    db_inode_ = info.st_ino;
  }
  return {};
}

// At most two attempts. A failed pass clears the kept builders and rolls back any open
// transaction. Only a corruption error on the first attempt moves the file aside and tries again.
Result<IndexPassStats> SearchIndexer::update(const std::function<bool()>& stop) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Status s = ensure_open(); !s) return s.error();
    Pass pass(*this, stop);
    Status prepared = pass.prepare();
    Result<IndexPassStats> result =
        prepared ? pass.run() : Result<IndexPassStats>(prepared.error());
    if (result) return result;
    // The error code is read before the ROLLBACK, which would replace the connection's last error.
    const int code = sqlite3_extended_errcode(db_.get());
    resume_.clear();
    if (!sqlite3_get_autocommit(db_.get())) (void)sqlite_exec(db_.get(), "ROLLBACK");
    if (!is_corruption(code) || attempt > 0) {
      return Error::wrap("update search index", result.error());
    }
    // Found damaged in the middle of a pass: set aside and start over.
    close();
    // The reason logged for the move is the innermost cause when there is one, otherwise the
    // error's message.
    auto moved = move_corrupt_index(db_path_, result.error().causes.empty()
                                                  ? result.error().message
                                                  : result.error().causes.back());
    if (!moved) return moved.error();
  }
  return Error("update search index");
}

}  // namespace vorda
