// Starting an ended interactive session again from a page.
#include <string>

#include <fmt/format.h>

#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "sessions/resume.h"

namespace vorda {

// Restarts a session by tmux_name. An empty name is a 400, kCannotResume is a 409 carrying the
// refusal text, and kNotRecorded is a 404. Success returns the resumed session as JSON.
HttpResponse handle_resume(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "ResumeBody");
  std::string name = fields.required_string("tmux_name");
  if (!fields.ok()) return json_error(400, fields.error());
  // An empty name is refused before resume_session is ever called.
  if (name.empty()) return json_error(400, "tmux_name cannot be empty");

  auto resumed = resume_session(name);
  // A failed resume_session call goes out through the one-argument json_error, separate from the
  // outcomes below.
  if (!resumed) return json_error(resumed.error());
  switch (resumed->outcome) {
    case Resumed::Outcome::kResumed:
      break;
    case Resumed::Outcome::kCannotResume:
      return json_error(409, resumed->refusal);
    case Resumed::Outcome::kNotRecorded:
      return json_error(404, fmt::format("session not recorded: {}", name));
  }
  return json_response(200, {{"ok", true},
                             {"session", session_to_json(resumed->session)}});
}

}  // namespace vorda
