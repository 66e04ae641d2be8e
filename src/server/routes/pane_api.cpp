// The visible screen of a session's pane, for the chat page's terminal view
// and the dialog buttons it offers.
#include <optional>
#include <string>

#include "server/entity_tag.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "server/routes/query_string.h"
#include "state.h"
#include "tmux/pane_screen.h"
#include "tmux/tmux.h"

namespace vorda {

// Checks that the session is recorded in state and alive in tmux, then answers with the plain
// screen text, an HTML rendering of the styled capture, and the dialog choices found in the plain
// text.
HttpResponse handle_pane(const HttpRequest& request) {
  std::string name = query_param(request.target, "tmux_name").value_or("");
  if (name.empty()) return json_error(400, "missing ?tmux_name=<name>");
  auto state = load_state();
  if (!state) return json_error(500, state.error().message);
  bool recorded = false;
  // Every session is scanned with no early exit; `recorded` ends true when any tmux_name equals
  // `name`.
  for (const Session& s : state->sessions) {
    recorded = recorded || s.tmux_name == name;
  }
  if (!recorded) return json_error(404, "session not found");
  // A recorded session whose tmux session has ended gets a different 404 message from an unknown
  // name.
  if (!tmux_has_session(name)) return json_error(404, "tmux session not found");

  // The plain capture (false) feeds both screen_choices and the "text" field. The styled capture
  // (true) feeds only styled_screen_html. Each capture is a separate call.
  auto text = tmux_capture_screen(name, false);
  if (!text) return json_error(text.error());
  auto styled = tmux_capture_screen(name, true);
  if (!styled) return json_error(styled.error());

  nlohmann::json choices = nlohmann::json::array();
  for (const ScreenChoice& c : screen_choices(*text)) {
    choices.push_back(
        {{"keys", c.keys}, {"label", c.label}, {"selected", c.selected}});
  }
  const std::string body = json_text({{"choices", std::move(choices)},
                                      {"styled", styled_screen_html(*styled)},
                                      {"text", *text},
                                      {"tmux_name", name}});
  // The page polls while the view is open; an unchanged screen is a 304.
  const std::optional<std::string> tag = content_entity_tag(body);
  // The tag is derived from the serialized body, so any change to the choices, text, styling or
  // name gives a new tag. When content_entity_tag yields no tag, a full 200 is sent with no ETag.
  if (tag && if_none_match_hits(request.header("If-None-Match"), *tag)) {
    return not_modified(*tag);
  }
  HttpResponse response = json_text_response(200, body);
  if (tag) add_entity_tag(response, *tag);
  return response;
}

}  // namespace vorda
