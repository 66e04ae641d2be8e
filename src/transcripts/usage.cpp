/*
 * Counts token usage from JSONL transcript records with simdjson's DOM reader and turns the totals
 * into JSON. count_usage_lines reads whole lines from a byte offset and parses each into a record.
 * count_usage then routes compaction markers and assistant usage to a UsageCounter. The counter
 * folds requests into its ThreadUsage, using a ring of recent message ids so that further records
 * of one message replace its counts instead of adding to them. It also tracks the latest
 * main-chain message and any compaction after it, which decide context_tokens; records must
 * therefore arrive in file order.
 */
#include "transcripts/usage.h"

#include <nlohmann/json.hpp>

#include "transcripts/line_reader.h"

namespace vorda {
namespace {

constexpr std::uint64_t kDefaultContextWindow = 200000;
constexpr std::uint64_t kMillionContextWindow = 1000000;

// Model ids (or parts of them) and their windows, first match wins. The
// CLI names its 1M-context variants with "[1m]" ("claude-sonnet-4-5[1m]"),
// and dated ids with a "-1m" suffix.
struct WindowRule {
  std::string_view id_part;
  std::uint64_t window;
};
// The first part found in the model id wins.
constexpr WindowRule kWindows[] = {
    {"[1m]", kMillionContextWindow},
    {"-1m", kMillionContextWindow},
};

std::uint64_t dom_count(simdjson::dom::element usage, std::string_view key) {
  simdjson::dom::element value;
  if (usage.at_key(key).get(value)) return 0;
  std::uint64_t n = 0;
  // A negative or fractional number, or another type, is 0, as the turn
  // reader has it.
  return value.get_uint64().get(n) ? 0 : n;
}

// This is true only when the key exists, holds a JSON boolean, and that boolean is true.
bool dom_flag(simdjson::dom::element record, std::string_view key) {
  bool b = false;
  return !record.at_key(key).get_bool().get(b) && b;
}

// A missing key or a non-string value gives an empty view; a string's view points into the
// parser's document.
std::string_view dom_text(simdjson::dom::element object, std::string_view key) {
  std::string_view s;
  if (object.at_key(key).get_string().get(s)) return {};
  return s;
}

}  // namespace

void SubagentTokens::add(const SubagentTokens& other) {
  input_tokens += other.input_tokens;
  output_tokens += other.output_tokens;
  cache_read_tokens += other.cache_read_tokens;
  turns += other.turns;
}

// Example: "claude-sonnet-4-5-20250929" matches no rule, so the window starts at 200000. A context
// of 200001 then raises it to 1000000, while 200000 leaves it unchanged.
std::uint64_t context_window_of(std::string_view model, std::uint64_t context_tokens) {
  std::uint64_t window = kDefaultContextWindow;
  for (const WindowRule& rule : kWindows) {
    if (model.find(rule.id_part) != std::string_view::npos) {
      window = rule.window;
      break;
    }
  }
  if (context_tokens > window) window = kMillionContextWindow;
  return window;
}

// The context window is computed here from the model and context, not stored; nlohmann's object
// sorts the keys when dumped.
nlohmann::json usage_to_json(const ThreadUsage& u) {
  return {{"model", u.model.empty() ? nlohmann::json() : nlohmann::json(u.model)},
          {"context_tokens", u.context_tokens},
          {"context_window", context_window_of(u.model, u.context_tokens)},
          {"input_tokens", u.input_tokens},
          {"output_tokens", u.output_tokens},
          {"cache_read_tokens", u.cache_read_tokens},
          {"turns", u.turns},
          {"compactions", u.compactions},
          {"subagents",
           {{"input_tokens", u.subagents.input_tokens},
            {"output_tokens", u.subagents.output_tokens},
            {"cache_read_tokens", u.subagents.cache_read_tokens},
            {"turns", u.subagents.turns}}}};
}

void UsageCounter::request(bool sidechain, std::string_view message_id,
                           std::string_view model, const RequestTokens& tokens) {
  // Subtracting only removes counts that an earlier add put into the same chain's totals, since a
  // match also requires the same chain.
  auto add = [&](const RequestTokens& t, bool minus) {
    auto apply = [minus](std::uint64_t& total, std::uint64_t n) {
      total = minus ? total - n : total + n;
    };
    if (sidechain) {
      apply(usage_.subagents.input_tokens, t.input);
      apply(usage_.subagents.output_tokens, t.output);
      apply(usage_.subagents.cache_read_tokens, t.cache_read);
    } else {
      apply(usage_.input_tokens, t.input);
      apply(usage_.output_tokens, t.output);
      apply(usage_.cache_read_tokens, t.cache_read);
    }
  };
  // An empty id is never matched or stored, so each such record counts as a request of its own.
  if (!message_id.empty()) {
    for (Recent& r : recent_) {
      if (r.sidechain != sidechain || r.id != message_id) continue;
      // Later counts replace earlier ones. For example, msg_1 with output 1 and then 50 adds 50 to
      // the total, not 51.
      add(r.tokens, true);
      add(tokens, false);
      r.tokens = tokens;
      // The context and model move only for the latest main-chain message with no compaction since
      // it, so a late record of an older message cannot overwrite newer values.
      if (!sidechain && message_id == last_main_id_ && !compacted_since_request_) {
        usage_.context_tokens = tokens.context();
        if (!model.empty()) usage_.model = std::string(model);
      }
      return;
    }
    // This overwrites the oldest of the 8 slots, so a record whose message left the ring is
    // counted as a new request.
    Recent& slot = recent_[next_recent_];
    next_recent_ = (next_recent_ + 1) % recent_.size();
    slot.id.assign(message_id);
    slot.tokens = tokens;
    slot.sidechain = sidechain;
  }
  add(tokens, false);
  if (sidechain) {
    ++usage_.subagents.turns;
    return;
  }
  ++usage_.turns;
  usage_.context_tokens = tokens.context();
  if (!model.empty()) usage_.model = std::string(model);
  // This may store an empty id, which no later record can match.
  last_main_id_.assign(message_id);
  compacted_since_request_ = false;
}

// Clearing the id stops a late record of the message before the compaction from restoring its
// context.
void UsageCounter::compacted() {
  usage_.context_tokens = 0;
  last_main_id_.clear();
}

void UsageCounter::compact_boundary() {
  ++usage_.compactions;
  compacted_since_request_ = true;
  compacted();
}

void UsageCounter::compact_summary() {
  // The summary that follows its boundary belongs to the same compaction;
  // one without a boundary before it (older CLIs) is a compaction itself.
  if (!compacted_since_request_) ++usage_.compactions;
  compacted_since_request_ = true;
  compacted();
}

void count_usage(UsageCounter& counter, simdjson::dom::element record) {
  const std::string_view type = dom_text(record, "type");
  simdjson::dom::element agent;
  // A record counts as a sub-agent's when isSidechain is true or agentId holds a string.
  const bool sidechain = dom_flag(record, "isSidechain") ||
                         (!record.at_key("agentId").get(agent) && agent.is_string());
  if (type == "system") {
    // Sub-agents' compactions are ignored, so they neither reset the thread's context nor count as
    // its compactions.
    if (!sidechain && dom_text(record, "subtype") == "compact_boundary") {
      counter.compact_boundary();
    }
    return;
  }
  if (type == "user") {
    if (!sidechain && dom_flag(record, "isCompactSummary")) counter.compact_summary();
    return;
  }
  if (type != "assistant") return;
  simdjson::dom::element message, usage;
  if (record.at_key("message").get(message) || !message.is_object()) return;
  const std::string_view model = dom_text(message, "model");
  // Records the CLI made up itself are skipped even when they carry usage.
  if (model == "<synthetic>") return;
  if (message.at_key("usage").get(usage) || !usage.is_object()) return;
  RequestTokens tokens;
  tokens.input = dom_count(usage, "input_tokens");
  tokens.cache_creation = dom_count(usage, "cache_creation_input_tokens");
  tokens.cache_read = dom_count(usage, "cache_read_input_tokens");
  tokens.output = dom_count(usage, "output_tokens");
  counter.request(sidechain, dom_text(message, "id"), model, tokens);
}

std::uint64_t count_usage_lines(const std::string& path, std::uint64_t start,
                                UsageCounter& counter) {
  // The parse call passes false, so no padded copy of the line is made; simdjson may read up to
  // SIMDJSON_PADDING bytes past the line's end, which the reader must leave readable.
  static_assert(LineReader::kPadding >= simdjson::SIMDJSON_PADDING);
  auto reader = LineReader::open(path, start);
  // If the file cannot be opened, the counter is left untouched and `start` is returned, so a
  // later call can retry from the same place.
  if (!reader) return start;
  simdjson::dom::parser parser;
  std::uint64_t end = start;
  std::string_view line;
  while (true) {
    auto more = (*reader)->next(line);
    if (!more || !*more) break;
    // A line still being written is counted once it is whole.
    if (!(*reader)->last_line_terminated()) break;
    // `end` moves on before parsing, so empty or unparsable lines are consumed and never retried.
    end = (*reader)->offset();
    if (line.empty()) continue;
    simdjson::dom::element record;
    // The reader leaves kPadding readable bytes after each line.
    if (parser.parse(line.data(), line.size(), false).get(record)) continue;
    if (!record.is_object()) continue;
    count_usage(counter, record);
  }
  return end;
}

}  // namespace vorda
