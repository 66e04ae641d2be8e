// `vorda-rc search`: the index brought up to date, then queried.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "console.h"
#include "search/search.h"

namespace vorda {

namespace {

// A snippet's HTML as terminal text: entities back to characters, the
// matches bold on a terminal and in [brackets] elsewhere.
std::string terminal_snippet(std::string_view html, bool colour) {
  // Only these five entities are decoded; any other, such as "&#60;", is copied byte by byte.
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
  const std::string_view open = colour ? "\x1b[1m" : "[";
  const std::string_view close = colour ? "\x1b[0m" : "]";
  std::string out;
  // i moves past a whole tag or entity when one starts here, and otherwise by one byte; the mark
  // tags are tested before the entities.
  for (std::size_t i = 0; i < html.size();) {
    const std::string_view rest = html.substr(i);
    // "<mark>" is 6 bytes and "</mark>" is 7. For example, "a <mark>b</mark> &amp; c" becomes "a
    // [b] & c" without colour.
    if (rest.starts_with("<mark>")) {
      out += open;
      i += 6;
      continue;
    }
    if (rest.starts_with("</mark>")) {
      out += close;
      i += 7;
      continue;
    }
    bool replaced = false;
    for (auto [entity, text] : kEntities) {
      if (rest.starts_with(entity)) {
        out += text;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const char c = html[i++];
    // Line breaks and control characters would scatter the listing.
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return out;
}

}  // namespace

// Joins the words with single spaces into one query. The limit is clamped to kMaxSearchLimit
// before narrowing to int, so a huge --limit cannot wrap around.
Status cmd_search(const SearchArgs& args) {
  std::string words;
  for (const std::string& w : args.words) {
    if (!words.empty()) words += ' ';
    words += w;
  }
  const int limit = static_cast<int>(std::min<std::uint64_t>(args.limit, kMaxSearchLimit));
  auto result = update_and_search(words, limit);
  if (!result) {
    // Only bad_input errors get the query-syntax hint; any other error is returned as it is.
    if (result.error().kind == ErrorKind::bad_input) {
      print_error(fmt::format("bad search: {}", result.error().message));
      print_hint("words, \"a phrase\", prefix*, -word to leave out");
    }
    return result.error();
  }
  if (args.json) {
    // The replace handler keeps invalid UTF-8 in a hit from throwing in dump.
    fmt::print("{}\n", result->to_json(words).dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
    return {};
  }
  if (result->hits.empty()) {
    fmt::print("No matches for {}\n", words);
    return {};
  }
  const bool colour = colour_enabled(stdout);
  for (const SearchHit& hit : result->hits) {
    std::string where = hit.uuid;
    // The loop does not stop at the first match, so if a uuid is bound more than once, the last
    // name wins.
    for (const auto& [uuid, name] : result->bound) {
      if (uuid == hit.uuid) where = fmt::format("{} ({})", name, hit.uuid);
    }
    // A hit without a turn number prints "turn ?", and an empty timestamp below prints "-".
    std::string turn = hit.turn ? fmt::format("turn {}", *hit.turn) : "turn ?";
    if (!hit.agent.empty()) turn += fmt::format(", sub-agent {}", hit.agent);
    fmt::print("{}  {}  {}  {}\n    {}\n", hit.at.empty() ? "-" : hit.at, where, turn, hit.role,
               terminal_snippet(hit.snippet, colour));
  }
  return {};
}

}  // namespace vorda
