// Token usage of a conversation, counted from the `message.usage` the
// assistant writes on its records: per request, as the records arrive, so
// a transcript that grew is counted on from where its last reading stopped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <simdjson.h>

namespace vorda {

// The four counts of one request's `message.usage`; a field that is
// missing (or not a whole number) counts as 0.
struct RequestTokens {
  std::uint64_t input = 0;           // input_tokens
  std::uint64_t cache_creation = 0;  // cache_creation_input_tokens
  std::uint64_t cache_read = 0;      // cache_read_input_tokens
  std::uint64_t output = 0;          // output_tokens

  // What the request sent: the context in use once it was answered.
  std::uint64_t context() const { return input + cache_creation + cache_read; }
  friend bool operator==(const RequestTokens&, const RequestTokens&) = default;
};

struct SubagentTokens {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t turns = 0;

  void add(const SubagentTokens& other);
  friend bool operator==(const SubagentTokens&, const SubagentTokens&) = default;
};

// A thread's usage. `turns` counts requests: assistant records that carry
// a usage object, the records of one message (a reply written one content
// block per record) counting once. Records the CLI made up itself (model
// "<synthetic>") are no requests. Totals are those of the main chain;
// sub-agents' requests (sidechain records, sub-agent files) are counted
// apart in `subagents`.
struct ThreadUsage {
  std::string model;  // of the latest main-chain request; empty before one
  std::uint64_t context_tokens = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t turns = 0;
  std::uint64_t compactions = 0;
  SubagentTokens subagents;

  friend bool operator==(const ThreadUsage&, const ThreadUsage&) = default;
};

// The context window of `model`, from one table; 200,000 for a model it
// does not know. A context already larger than 200,000 can only have come
// from a 1M window, whatever the id says (the CLI's "[1m]" alias is not
// always what the API writes back as the model).
std::uint64_t context_window_of(std::string_view model, std::uint64_t context_tokens);

// {"cache_read_tokens","compactions","context_tokens","context_window",
//  "input_tokens","model" (null before any request),"output_tokens",
//  "subagents":{"cache_read_tokens","input_tokens","output_tokens","turns"},
//  "turns"}
nlohmann::json usage_to_json(const ThreadUsage& usage);

// Counts records one at a time in file order.
class UsageCounter {
 public:
  // An assistant record with a usage object. A record whose message id is
  // that of a recent request of the same chain is another record of that
  // request: its counts replace the ones taken before.
  void request(bool sidechain, std::string_view message_id, std::string_view model,
               const RequestTokens& tokens);
  // A compact_boundary system record, and a user record marked
  // isCompactSummary: both reset the context; one compaction usually writes
  // both, and counts once.
  void compact_boundary();
  void compact_summary();

  const ThreadUsage& usage() const { return usage_; }

 private:
  struct Recent {
    std::string id;
    RequestTokens tokens;
    bool sidechain = false;
  };
  void compacted();

  ThreadUsage usage_;
  // The last few requests, for the records of one message that are not
  // next to each other (parallel tool uses, interleaved sub-agents).
  std::array<Recent, 8> recent_{};
  std::size_t next_recent_ = 0;
  std::string last_main_id_;
  bool compacted_since_request_ = false;
};

// One record read with simdjson's DOM reader, counted: what the thread
// listing, the watchdog and `status` use. Sub-agent records count as such.
void count_usage(UsageCounter& counter, simdjson::dom::element record);

// Counts the whole lines of the file at `path` from byte `start` (a line's
// start) on; a last line without its line feed is left for the next call.
// Returns where the lines counted end, or `start` when the file cannot be
// read.
std::uint64_t count_usage_lines(const std::string& path, std::uint64_t start,
                                UsageCounter& counter);

}  // namespace vorda
