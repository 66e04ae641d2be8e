// Keys a page presses in a session's pane (the chat page's dialog buttons
// and Stop).
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "sessions/press_keys.h"

namespace vorda {

// Reads `tmux_name` and `keys` from the JSON body, passes them to press_keys, and maps its outcome
// to a status. kPressed gives 200 with {"ok":true}, a refusal gives 400 with its text, and an
// unrecorded name or a missing tmux session gives 404.
HttpResponse handle_keys(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "KeysBody");
  std::string name = fields.required_string("tmux_name");
  // `keys` is read raw rather than as a string list, so that a missing field, a non-array and a
  // non-string element each get their own 400 message. For example, {"keys":"Enter"} is refused as
  // not a sequence.
  std::optional<nlohmann::json> raw_keys = fields.raw("keys");
  if (!fields.ok()) return json_error(400, fields.error());
  if (!raw_keys) return json_error(400, "missing field `keys`");
  if (!raw_keys->is_array()) {
    return json_error(400, fmt::format("invalid type: {}, expected a sequence",
                                       describe_json_value(*raw_keys)));
  }
  std::vector<std::string> keys;
  // The first non-string element ends the request, and press_keys runs only after the whole list
  // has converted, so a bad element means no key is pressed.
  for (const nlohmann::json& key : *raw_keys) {
    if (!key.is_string()) {
      return json_error(400, fmt::format("invalid type: {}, expected a string",
                                         describe_json_value(key)));
    }
    keys.push_back(key.get<std::string>());
  }

  auto pressed = press_keys(name, keys);
  // A failed press_keys call goes out through the one-argument json_error, apart from the outcome
  // cases handled below.
  if (!pressed) return json_error(pressed.error());
  switch (pressed->outcome) {
    case KeysPressed::Outcome::kPressed:
      break;
    case KeysPressed::Outcome::kRefused:
      return json_error(400, pressed->refusal);
    case KeysPressed::Outcome::kNotRecorded:
      return json_error(404, fmt::format("session not recorded: {}", name));
    case KeysPressed::Outcome::kNoTmuxSession:
      return json_error(404, "tmux session not found");
  }
  return json_response(200, {{"ok", true}});
}

}  // namespace vorda
