#include "transcripts/tail_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "file_io.h"
#include "timestamp.h"
#include "transcripts/agent_turns.h"
#include "transcripts/plain_text.h"
#include "transcripts/preview_text.h"
#include "transcripts/record_text.h"
#include "transcripts/subagent_files.h"
#include "transcripts/text_preview.h"

namespace vorda {
namespace {

// A text longer than this is cut before its Markdown is stripped: far more
// than a card shows, even after a long code fence is gone.
constexpr std::size_t kTextBytes = 16 * 1024;

std::atomic<std::uint64_t> g_tail_reads{0};

std::optional<std::string> record_time(simdjson::dom::element record) {
  auto text = dom_string_field(record, "timestamp");
  if (!text || !Timestamp::parse_rfc3339(*text)) return std::nullopt;
  return std::string(*text);
}

// Reads the prompt and reply of the lines in `bytes` (the file from `from`
// on), newest first, into `out`; true once both were found.
bool scan_tail(std::string_view bytes, bool from_start, TailPreview& out) {
  simdjson::dom::parser parser;
  // A first line cut by the window's start is no record.
  if (!from_start) {
    const std::size_t nl = bytes.find('\n');
    bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
  }
  bool have_reply = out.latest_assistant.has_value();
  bool have_prompt = out.latest_user.has_value();
  std::size_t end = bytes.size();
  while (end > 0 && !(have_reply && have_prompt)) {
    std::size_t start = bytes.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = bytes.substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    simdjson::dom::element record;
    if (parser.parse(line.data(), line.size(), true).get(record) || !record.is_object()) {
      continue;
    }
    auto type = dom_string_field(record, "type");
    if (!type) continue;
    if (*type == "assistant" && !have_reply) {
      auto text = reply_text(record, kTextBytes);
      if (!text) continue;
      have_reply = true;
      out.latest_assistant = reply_preview(record, 140);
      if (!out.preview) {
        out.preview = CardPreview{"assistant", one_line(markdown_to_plain(*text), kCardPreviewChars),
                                  record_time(record)};
      }
    } else if (*type == "user" && !have_prompt) {
      auto text = prompt_text(record, kTextBytes);
      if (!text) continue;
      have_prompt = true;
      out.latest_user = prompt_preview(record, 100);
      if (!out.preview) {
        out.preview = CardPreview{"user", one_line(*text, kCardPreviewChars), record_time(record)};
      }
    }
  }
  return have_reply && have_prompt;
}

}  // namespace

nlohmann::json card_preview_to_json(const CardPreview& p) {
  return {{"role", p.role},
          {"text", p.text},
          {"at", p.at ? nlohmann::json(*p.at) : nlohmann::json()}};
}

TailPreview read_tail_preview(const std::string& path, std::uint64_t size) {
  TailPreview out;
  auto fd = open_regular_file(AT_FDCWD, path);
  if (!fd) return out;
  g_tail_reads.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t window = kTailBytes;
  std::string bytes;
  while (true) {
    const std::uint64_t from = size > window ? size - window : 0;
    bytes.resize(static_cast<std::size_t>(size - from));
    const ssize_t n = ::pread(fd->get(), bytes.data(), bytes.size(), static_cast<off_t>(from));
    if (n < 0) return out;
    bytes.resize(static_cast<std::size_t>(n));
    scan_tail(bytes, from == 0, out);
    // Only a tail that holds neither is read further back: a huge last
    // record, or a long run of tool work.
    if (out.preview || from == 0 || window >= kMaxTailBytes) return out;
    window = std::min(window * 8, kMaxTailBytes);
  }
}

namespace {

struct GlanceEntry {
  TranscriptStat file;
  std::uint64_t end = 0;
  UsageCounter counter;
  std::shared_ptr<const TranscriptGlance> glance;
};

struct GlanceStore {
  std::mutex refresh;  // one refresh at a time; held while files are read
  std::mutex mutex;    // the map
  std::map<std::string, GlanceEntry> entries;
};

GlanceStore& glance_store() {
  static GlanceStore* store = new GlanceStore();  // lives until the process ends
  return *store;
}

bool same_stat(const TranscriptStat& a, const TranscriptStat& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_secs == b.mtime_secs && a.mtime_nanos == b.mtime_nanos;
}

}  // namespace

void refresh_transcript_glance(const std::string& uuid) {
  auto dir = projects_dir();
  if (!dir) return;
  const std::string path = *dir + "/" + uuid + ".jsonl";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const TranscriptStat now = transcript_stat_of(path, info);

  GlanceStore& store = glance_store();
  std::lock_guard<std::mutex> refreshing(store.refresh);
  GlanceEntry entry;
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = store.entries.find(uuid);
    if (it != store.entries.end()) entry = it->second;
  }
  const bool changed = !entry.glance || !same_stat(entry.file, now);
  auto glance = std::make_shared<TranscriptGlance>();
  if (changed) {
    // Counted on only when the same file has grown; a rewrite of the same
    // size, a shorter file or another one is counted again from the start.
    const bool grown = entry.glance && entry.file.device == now.device &&
                       entry.file.inode == now.inode && now.size > entry.file.size &&
                       now.size >= entry.end;
    if (!grown) {
      entry.counter = UsageCounter();
      entry.end = 0;
    }
    entry.end = count_usage_lines(path, entry.end, entry.counter);
    entry.file = now;
    glance->tail = read_tail_preview(path, now.size);
  } else {
    glance->tail = entry.glance->tail;
  }
  glance->usage = with_subagent_files(entry.counter.usage(), list_subagent_files(*dir, uuid));
  if (entry.glance && !changed && entry.glance->usage == glance->usage) return;
  entry.glance = std::move(glance);
  std::lock_guard<std::mutex> lock(store.mutex);
  store.entries[uuid] = std::move(entry);
}

std::shared_ptr<const TranscriptGlance> transcript_glance(const std::string& uuid) {
  GlanceStore& store = glance_store();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto it = store.entries.find(uuid);
  return it == store.entries.end() ? nullptr : it->second.glance;
}

void forget_transcript_glances_except(const std::set<std::string>& uuids) {
  GlanceStore& store = glance_store();
  std::lock_guard<std::mutex> lock(store.mutex);
  std::erase_if(store.entries, [&](const auto& e) { return !uuids.contains(e.first); });
}

std::uint64_t transcript_glance_tail_reads() {
  return g_tail_reads.load(std::memory_order_relaxed);
}

void transcript_glances_clear_for_tests() {
  GlanceStore& store = glance_store();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.entries.clear();
}

}  // namespace vorda
