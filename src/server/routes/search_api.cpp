// Full-text search over every transcript, answered from the index the
// daemon's indexing thread keeps; a request never reads a transcript.
#include <charconv>
#include <string>

#include "search/search.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "server/routes/query_string.h"

namespace vorda {

HttpResponse handle_search(const std::string& url) {
  auto q = query_param(url, "q");
  if (!q || q->empty()) return json_error(400, "missing ?q=<words>");
  int limit = kDefaultSearchLimit;
  if (auto text = query_param(url, "limit")) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
    if (ec != std::errc() || end != text->data() + text->size() || limit < 1) {
      return json_error(400, "bad limit: a whole number from 1");
    }
  }
  auto result = run_search(*q, std::min(limit, kMaxSearchLimit));
  if (!result) return json_error(result.error());
  return json_response(200, result->to_json(*q));
}

}  // namespace vorda
