// What a session has changed in its working directory: the file list, one
// file's diff, or the whole diff. The pages poll it; git runs behind a cache
// (changes/changes_service.h), so most polls cost a hash and a 304.
#include <optional>
#include <string>

#include "changes/changes_service.h"
#include "server/entity_tag.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "server/routes/query_string.h"
#include "state.h"

namespace vorda {
namespace {

HttpResponse tagged(const HttpRequest& request, std::string body) {
  const std::optional<std::string> tag = content_entity_tag(body);
  if (tag && if_none_match_hits(request.header("If-None-Match"), *tag)) {
    return not_modified(*tag);
  }
  HttpResponse response = json_text_response(200, std::move(body));
  if (tag) add_entity_tag(response, *tag);
  return response;
}

}  // namespace

HttpResponse handle_changes(const HttpRequest& request) {
  const std::string name = query_param(request.target, "tmux_name").value_or("");
  if (name.empty()) return json_error(400, "missing ?tmux_name=<name>");
  const std::optional<std::string> path = query_param(request.target, "path");
  const bool whole = query_param(request.target, "diff").value_or("") == "1";

  auto state = load_state();
  if (!state) return json_error(500, state.error().message);
  std::optional<std::string> cwd;
  bool recorded = false;
  for (const Session& s : state->sessions) {
    if (s.tmux_name != name) continue;
    recorded = true;
    cwd = s.cwd;
  }
  if (!recorded) return json_error(404, "session not found");
  if (!cwd) {
    if (path) return json_error(400, "path is not one of the changed files");
    return tagged(request, json_text({{"git", false}}));
  }

  auto snapshot = cached_changes(*cwd);
  if (!snapshot) return json_error(snapshot.error());
  if (!path && !whole) return tagged(request, (*snapshot)->body);

  // The path only selects an entry of git's own list; it never reaches git.
  if (path && (*snapshot)->changes.find(*path) == nullptr) {
    return json_error(400, "path is not one of the changed files");
  }
  if (!(*snapshot)->changes.git) return tagged(request, (*snapshot)->body);
  auto diff = cached_diff(*cwd, **snapshot, path.value_or(""));
  if (!diff) return json_error(diff.error());
  return tagged(request, (*diff)->body);
}

}  // namespace vorda
