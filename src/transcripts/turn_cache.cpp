#include "transcripts/turn_cache.h"

#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "transcripts/resumable_parse.h"
#include "transcripts/text_preview.h"

namespace vorda {
namespace {

struct CacheEntry {
  std::int64_t mtime_secs = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t size = 0;
  std::shared_ptr<const CachedConversation> conversation;
};

// Lock order: a per-uuid lock may be held while taking the cache lock,
// never the reverse; the in-flight table's lock is only held alone.
struct TurnCache {
  std::mutex mutex;
  std::map<std::string, CacheEntry> entries;
};

struct InflightLocks {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
};

TurnCache& turn_cache() {
  static TurnCache* cache = new TurnCache();  // lives until the process ends
  return *cache;
}

InflightLocks& inflight_locks() {
  static InflightLocks* locks = new InflightLocks();
  return *locks;
}

std::atomic<std::uint64_t> g_parse_count{0};
std::atomic<std::uint64_t> g_extend_count{0};

// The cache key: the uuid itself for the default reading, so that callers
// that know only the uuid find it. A uuid never holds '/'.
std::string cache_key(const std::string& uuid, const TranscriptReadOptions& options) {
  return options.sidechains ? uuid + "/sidechains" : uuid;
}

bool is_prompt(const Turn& t) {
  return t.role == "user" && !t.sidechain &&
         (t.kind == Turn::Kind::ordinary || t.kind == Turn::Kind::queued);
}

bool is_reply(const Turn& t) {
  return t.role == "assistant" && !t.sidechain && t.kind == Turn::Kind::ordinary;
}

template <class Wanted>
std::optional<std::string> last_text_preview(const std::vector<Turn>& turns,
                                             Wanted&& wanted,
                                             std::size_t max_chars) {
  for (auto t = turns.rbegin(); t != turns.rend(); ++t) {
    if (!wanted(*t)) continue;
    for (auto b = t->blocks.rbegin(); b != t->blocks.rend(); ++b) {
      if (b->kind == Block::Kind::text) return preview_line(b->text, max_chars);
    }
  }
  return std::nullopt;
}

// Starts from the wall clock so that the numbers of a restarted daemon do
// not meet those a page kept from the one before.
std::uint64_t next_revision() {
  static std::atomic<std::uint64_t> counter{static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count())};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A reading continues the line of the one before when the file is the same
// and has not shrunk; each turn keeps its number while it is equal to the
// turn at its index in the reading before.
void number_turns(CachedConversation& conv, const CachedConversation* previous) {
  conv.revision = next_revision();
  const bool grown = previous != nullptr &&
                     previous->file.device == conv.file.device &&
                     previous->file.inode == conv.file.inode &&
                     previous->file.size <= conv.file.size;
  conv.lineage = grown ? previous->lineage : conv.revision;
  conv.turn_revisions.assign(conv.turns.size(), conv.revision);
  if (!grown) return;
  const std::size_t kept = std::min(previous->turns.size(), conv.turns.size());
  for (std::size_t i = 0; i < kept; ++i) {
    if (previous->turns[i] == conv.turns[i]) {
      conv.turn_revisions[i] = previous->turn_revisions[i];
    }
  }
}

// The continuation of a reading: the builder with its turns moved out.
std::shared_ptr<const TranscriptContinuation> continuation_of(TurnBuilder& builder,
                                                              ParsedLines& parsed) {
  if (!parsed.resumable) return nullptr;
  auto next = std::make_shared<TranscriptContinuation>(
      TranscriptContinuation{std::move(builder), parsed.end, std::move(parsed.tail)});
  next->builder.turns().clear();
  return next;
}

std::shared_ptr<CachedConversation> full_reading(const TranscriptStat& file,
                                                 const TranscriptReadOptions& options,
                                                 const CachedConversation* previous,
                                                 Error& error) {
  TurnBuilder builder(options);
  auto parsed = parse_transcript_lines(file.path, 0, options.sidechains, builder);
  if (!parsed) {
    error = parsed.error();
    return nullptr;
  }
  auto conv = std::make_shared<CachedConversation>();
  conv->file = file;
  conv->turns_json = turns_json_text(builder.turns(), &conv->turn_offsets);
  conv->turns = std::move(builder.turns());
  conv->title = builder.title();
  conv->usage = builder.usage();
  conv->continuation = continuation_of(builder, *parsed);
  number_turns(*conv, previous);
  return conv;
}

// A file of the size it had at the reading before, yet with another time or
// identity, was written over: nothing was appended to read on from, and
// what changed may lie anywhere before the end.
bool rewritten_in_place(const TranscriptStat& before, const TranscriptStat& now) {
  return before.size == now.size &&
         (before.mtime_secs != now.mtime_secs || before.mtime_nanos != now.mtime_nanos ||
          before.device != now.device || before.inode != now.inode);
}

// True when the bytes before `c.end` are still those read last time.
bool tail_unchanged(const std::string& path, const TranscriptContinuation& c) {
  if (c.tail.empty()) return c.end == 0;
  auto fd = open_regular_file(AT_FDCWD, path);
  if (!fd) return false;
  std::string now(c.tail.size(), '\0');
  const ssize_t n = ::pread(fd->get(), now.data(), now.size(),
                            static_cast<off_t>(c.end - c.tail.size()));
  return n == static_cast<ssize_t>(now.size()) && now == c.tail;
}

// `previous` read on from where its reading stopped, when the file is the
// same one and has only grown since; null when it cannot be. With
// `exclusive` the turns, the builder and the text are taken from
// `previous` (which nobody else holds) rather than copied; `spoiled` then
// tells that they were taken and `previous` is no longer whole.
std::shared_ptr<CachedConversation> extended_reading(const TranscriptStat& file,
                                                     const TranscriptReadOptions& options,
                                                     const CachedConversation& previous,
                                                     bool exclusive, bool& spoiled) {
  spoiled = false;
  const TranscriptContinuation* c = previous.continuation.get();
  if (c == nullptr || previous.file.device != file.device ||
      previous.file.inode != file.inode || file.size < c->end ||
      rewritten_in_place(previous.file, file) || !tail_unchanged(file.path, *c)) {
    return nullptr;
  }
  auto conv = std::make_shared<CachedConversation>();
  const std::uint64_t end = c->end;
  std::string tail = c->tail;
  std::optional<TurnBuilder> taken;
  if (exclusive) {
    // Created non-const by this file and held by no one else.
    auto& owned = const_cast<CachedConversation&>(previous);
    auto& cont = const_cast<TranscriptContinuation&>(*owned.continuation);
    taken.emplace(std::move(cont.builder));
    taken->turns() = std::move(owned.turns);
    conv->turns_json = std::move(owned.turns_json);
    conv->turn_offsets = std::move(owned.turn_offsets);
    conv->turn_revisions = std::move(owned.turn_revisions);
    spoiled = true;
  } else {
    taken.emplace(c->builder);
    taken->turns() = previous.turns;
    conv->turns_json = previous.turns_json;
    conv->turn_offsets = previous.turn_offsets;
    conv->turn_revisions = previous.turn_revisions;
  }
  TurnBuilder& builder = *taken;
  builder.forget_changes();
  auto parsed = parse_transcript_lines(file.path, end, options.sidechains, builder,
                                       std::move(tail));
  if (!parsed) return nullptr;  // the whole reading reports it
  const std::size_t first = builder.first_changed();
  conv->file = file;
  extend_turns_json_in_place(conv->turns_json, conv->turn_offsets, builder.turns(), first);
  conv->turns = std::move(builder.turns());
  conv->title = builder.title();
  conv->usage = builder.usage();
  conv->continuation = continuation_of(builder, *parsed);
  conv->revision = next_revision();
  conv->lineage = previous.lineage;
  conv->turn_revisions.resize(first);
  conv->turn_revisions.resize(conv->turns.size(), conv->revision);
  g_extend_count.fetch_add(1, std::memory_order_relaxed);
  return conv;
}

std::shared_ptr<const CachedConversation> finish(std::shared_ptr<CachedConversation> conv) {
  conv->latest_assistant = last_text_preview(conv->turns, is_reply, 140);
  conv->latest_user = last_text_preview(conv->turns, is_prompt, 100);
  conv->bytes = estimated_bytes(*conv);
  return conv;
}

std::shared_ptr<const CachedConversation> lookup_valid(
    const std::string& key, const TranscriptStat& st) {
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return nullptr;
  const CacheEntry& e = it->second;
  if (!e.conversation) return nullptr;  // being read on by its reader
  // The file's identity too: a transcript replaced through a rename by one
  // of the same size and time is another file.
  if (e.mtime_secs != st.mtime_secs || e.mtime_nanos != st.mtime_nanos ||
      e.size != st.size || e.conversation->file.device != st.device ||
      e.conversation->file.inode != st.inode) {
    return nullptr;
  }
  return e.conversation;
}

std::size_t entry_bytes(const CacheEntry& e) {
  return e.conversation ? e.conversation->bytes : 0;
}

void store(const std::string& key, const TranscriptStat& st,
           std::shared_ptr<const CachedConversation> conv) {
  const std::size_t limit = turn_cache_byte_limit();
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // The entry's old reading is replaced, so it does not count.
  std::size_t others = 0;
  for (const auto& [k, e] : cache.entries) {
    if (k != key) others += entry_bytes(e);
  }
  const std::size_t incoming = conv ? conv->bytes : 0;
  auto over = [&] {
    const std::size_t count =
        cache.entries.size() + (cache.entries.contains(key) ? 0 : 1);
    return count > kTurnCacheCapacity || others + incoming > limit;
  };
  while (over()) {
    // The transcript that changed longest ago goes first, however often it
    // is read: an idle conversation is the cheapest to parse again.
    auto oldest = cache.entries.end();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->first == key) continue;
      if (oldest == cache.entries.end() ||
          it->second.mtime_secs < oldest->second.mtime_secs ||
          (it->second.mtime_secs == oldest->second.mtime_secs &&
           it->second.mtime_nanos < oldest->second.mtime_nanos)) {
        oldest = it;
      }
    }
    if (oldest == cache.entries.end()) break;  // only this entry is left
    others -= entry_bytes(oldest->second);
    cache.entries.erase(oldest);
  }
  CacheEntry& e = cache.entries[key];
  e.mtime_secs = st.mtime_secs;
  e.mtime_nanos = st.mtime_nanos;
  e.size = st.size;
  e.conversation = std::move(conv);
}

// The entry held for `key`, whatever file it was read from. When nobody
// but the cache holds it, it is taken out of the cache (its slot stays,
// empty, so that storing the next reading evicts nothing) and `exclusive`
// is set: the caller may then take its turns instead of copying them.
std::shared_ptr<const CachedConversation> claim_entry(const std::string& key,
                                                      bool& exclusive) {
  exclusive = false;
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return nullptr;
  std::shared_ptr<const CachedConversation>& held = it->second.conversation;
  if (held && held.use_count() == 1 &&
      (!held->continuation || held->continuation.use_count() == 1)) {
    exclusive = true;
    return std::move(held);
  }
  return held;
}

void drop_empty_slot(const std::string& key) {
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it != cache.entries.end() && !it->second.conversation) cache.entries.erase(it);
}

// Holds the per-transcript lock of `key` for the life of the object. The
// table only keeps locks that someone holds or waits for: every copy of a
// slot's pointer is made and dropped under the table's lock, so a use count
// of one there means that nobody else has it, and the slot goes. Without
// that the table gained an entry for every transcript ever read.
class InflightLock {
 public:
  explicit InflightLock(const std::string& key) : key_(key) {
    InflightLocks& table = inflight_locks();
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      auto& slot = table.locks[key_];
      if (!slot) slot = std::make_shared<std::mutex>();
      mutex_ = slot;
    }
    mutex_->lock();
  }
  InflightLock(const InflightLock&) = delete;
  InflightLock& operator=(const InflightLock&) = delete;
  ~InflightLock() {
    mutex_->unlock();
    InflightLocks& table = inflight_locks();
    std::lock_guard<std::mutex> lock(table.mutex);
    mutex_.reset();
    auto it = table.locks.find(key_);
    if (it != table.locks.end() && it->second.use_count() == 1) table.locks.erase(it);
  }

 private:
  std::string key_;
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace

Result<std::shared_ptr<const CachedConversation>> load_conversation_shared(
    const std::string& uuid, const TranscriptReadOptions& options) {
  auto st = stat_transcript(uuid);
  if (!st) return st.error();
  const std::string key = cache_key(uuid, options);
  if (auto hit = lookup_valid(key, *st)) return hit;

  InflightLock parsing(key);
  // Whoever held the lock before us has probably just filled the cache.
  if (auto hit = lookup_valid(key, *st)) return hit;

  g_parse_count.fetch_add(1, std::memory_order_relaxed);
  // Only this thread replaces the entry for `key` while it holds the lock.
  bool exclusive = false;
  const std::shared_ptr<const CachedConversation> previous = claim_entry(key, exclusive);
  bool spoiled = false;
  std::shared_ptr<CachedConversation> read =
      previous ? extended_reading(*st, options, *previous, exclusive, spoiled) : nullptr;
  if (!read) {
    Error error("");
    // A rewrite is no continuation of the readings before: its turns start
    // a line of their own, so a page holding the old ones takes them anew.
    const bool continues =
        !spoiled && previous && !rewritten_in_place(previous->file, *st);
    read = full_reading(*st, options, continues ? previous.get() : nullptr, error);
    if (!read) {
      if (exclusive && !spoiled) {
        store(key, previous->file, previous);  // as it was
      } else {
        drop_empty_slot(key);
      }
      return error;
    }
  }
  std::shared_ptr<const CachedConversation> conv = finish(std::move(read));
  store(key, *st, conv);
  return conv;
}

Result<std::vector<Turn>> load_conversation(const std::string& uuid,
                                            const TranscriptReadOptions& options) {
  auto conv = load_conversation_shared(uuid, options);
  if (!conv) return conv.error();
  return (*conv)->turns;
}

std::shared_ptr<const CachedConversation> peek_cached_conversation(
    const std::string& uuid) {
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.entries.find(uuid);
  if (it == cache.entries.end()) return nullptr;
  return it->second.conversation;  // null while being read on
}

std::uint64_t turn_cache_parse_count() {
  return g_parse_count.load(std::memory_order_relaxed);
}

std::uint64_t turn_cache_extend_count() {
  return g_extend_count.load(std::memory_order_relaxed);
}

std::size_t turn_cache_byte_limit() {
  const char* value = std::getenv("VORDA_RC_TURN_CACHE_MB");
  std::size_t mib = kDefaultTurnCacheMiB;
  if (value != nullptr) {
    std::string_view text = value;
    std::size_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Up to 1 TiB, so that the product below cannot overflow.
    if (ec == std::errc() && end == text.data() + text.size() && parsed >= 1 &&
        parsed <= (std::size_t{1} << 20)) {
      mib = parsed;
    }
  }
  return mib * 1024 * 1024;
}

namespace {

std::size_t heap_of(const std::string& s) {
  // Short strings live inside the object itself.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

std::size_t heap_of(const std::optional<std::string>& s) { return s ? heap_of(*s) : 0; }

}  // namespace

std::size_t estimated_bytes(const CachedConversation& c) {
  std::size_t bytes = sizeof(CachedConversation) + heap_of(c.turns_json) +
                      c.turn_offsets.capacity() * sizeof(std::size_t) +
                      c.turn_revisions.capacity() * sizeof(std::uint64_t) +
                      c.turns.capacity() * sizeof(Turn) + heap_of(c.latest_assistant) +
                      heap_of(c.usage.model) +
                      heap_of(c.latest_user) + heap_of(c.title);
  for (const Turn& t : c.turns) {
    bytes += heap_of(t.role) + heap_of(t.timestamp) + heap_of(t.source) +
             heap_of(t.agent_id) + t.blocks.capacity() * sizeof(Block);
    for (const Block& b : t.blocks) {
      bytes += heap_of(b.text) + heap_of(b.name) + heap_of(b.summary) + heap_of(b.id) +
               heap_of(b.agent_id);
    }
  }
  if (c.continuation) bytes += sizeof(TranscriptContinuation) + heap_of(c.continuation->tail);
  return bytes;
}

std::size_t turn_cache_bytes() {
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  std::size_t bytes = 0;
  for (const auto& [key, e] : cache.entries) bytes += entry_bytes(e);
  return bytes;
}

std::size_t turn_cache_size() {
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.entries.size();
}

bool turn_cache_contains(const std::string& uuid,
                         const TranscriptReadOptions& options) {
  TurnCache& cache = turn_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.entries.count(cache_key(uuid, options)) > 0;
}

std::size_t inflight_lock_count() {
  InflightLocks& table = inflight_locks();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.locks.size();
}

void turn_cache_clear_for_tests() {
  {
    TurnCache& cache = turn_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.clear();
  }
  InflightLocks& table = inflight_locks();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.locks.clear();
}

}  // namespace vorda
