// The session lifecycle endpoints: create, kill, kill idle, rename, mark
// keepalive, and re-read the remote-control URL.
#include <set>
#include <thread>

#include "server/entity_tag.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "sessions/defaults.h"
#include "sessions/kill.h"
#include "sessions/new_rc_session.h"
#include "sessions/session_settings.h"
#include "state.h"
#include "tmux/naming.h"
#include "tmux/shared_session_list.h"

namespace vorda {

namespace {

// The error with its causes, as one line: "parse state file …: expected …".
std::string error_text(const Error& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += ": " + cause;
  return text;
}

HttpResponse bad_request(const BodyFields& fields) {
  return json_error(400, fields.error());
}

// An empty target names nothing; refusing it keeps it from ever reaching a
// lookup that could read it as "any" or "the current" session.
std::optional<HttpResponse> refuse_empty_target(const std::string& target) {
  if (target.empty()) return json_error(400, "target cannot be empty");
  return std::nullopt;
}

// Every operation's error (an unreadable state file, a failed start or
// save) is a 500 with the whole chain on one line.
HttpResponse failure(const Error& error) {
  return json_error(500, error_text(error));
}

}  // namespace

HttpResponse handle_new(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "NewBody");
  std::string label = fields.required_string("label");
  bool keepalive = fields.optional_bool("keepalive", false);
  std::optional<std::string> cwd = fields.optional_string("cwd");
  if (!fields.ok()) return bad_request(fields);

  NewRcSessionRequest wanted;
  wanted.label = label;
  wanted.keepalive = keepalive;
  wanted.cwd_given = cwd.has_value();
  if (cwd) wanted.cwd = *cwd;
  wanted.wait_for_url = [] { std::this_thread::sleep_for(kRcUrlWait); };
  auto made = new_rc_session(wanted);
  if (!made) return failure(made.error());
  switch (made->outcome) {
    case NewRcSessionOutcome::kBadCwd:
      return json_error(400, made->problem);
    case NewRcSessionOutcome::kNoAssistant:
      return json_error(500, "claude binary not found");
    case NewRcSessionOutcome::kNameTaken:
    case NewRcSessionOutcome::kCreated:
      break;
  }
  return json_response(200, session_to_json(made->session));
}

HttpResponse handle_kill(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "TargetBody");
  std::string target = fields.required_string("target");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  // Only recorded sessions are killed: a tmux session this program did not
  // start (a plain shell, another tool's) is out of the API's reach.
  auto killed = kill_session(target, UnrecordedSessions::kLeaveAlone);
  if (!killed) return failure(killed.error());
  return json_response(200, nlohmann::json{{"killed", killed->killed}});
}

HttpResponse handle_kill_stale(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "KillStaleBody");
  KillStaleRequest wanted;
  wanted.idle_hours = fields.optional_u64("idle_hours", 24);
  wanted.include_keepalive = fields.optional_bool("include_keepalive", false);
  if (!fields.ok()) return bad_request(fields);

  auto killed = kill_stale_sessions(wanted);
  if (!killed) return failure(killed.error());
  return json_response(200, nlohmann::json{{"killed", *killed}});
}

HttpResponse handle_label(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "LabelBody");
  std::string target = fields.required_string("target");
  std::string label = fields.required_string("label");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  auto slug = relabel_session(target, label, TargetMatch::kFirstEither);
  if (!slug) return failure(slug.error());
  if (!*slug) return json_error(404, "not found");
  return json_response(200, nlohmann::json{{"ok", true}, {"slug", **slug}});
}

HttpResponse handle_keepalive(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "KeepaliveBody");
  std::string target = fields.required_string("target");
  bool keepalive = fields.required_bool("keepalive");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  auto found = set_keepalive(target, keepalive);
  if (!found) return failure(found.error());
  if (!*found) return json_error(404, "not found");
  return json_response(200,
                       nlohmann::json{{"ok", true}, {"keepalive", keepalive}});
}

HttpResponse handle_attach(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "TargetBody");
  std::string target = fields.required_string("target");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  auto url = refresh_rc_url(target, UrlRefresh::kAlways);
  if (!url) return failure(url.error());
  if (!url->found) return json_error(404, "not found");
  return json_response(200, nlohmann::json{
                                {"rc_url", url->rc_url
                                               ? nlohmann::json(*url->rc_url)
                                               : nlohmann::json(nullptr)}});
}

HttpResponse handle_lan_sessions(const HttpRequest& request) {
  auto state = load_state();
  if (!state) return json_error(500, "cannot read the session list");
  auto names = tmux_list_sessions_shared();
  if (!names) return json_error(names.error());
  const std::set<std::string> alive(names->begin(), names->end());
  // Exactly what the attach layout draws: a card per session with its
  // label, tmux name, whether it runs, and the remote-control URL with its
  // QR code. No conversation text, activity, transcript or timing: the
  // network can read whatever this answer holds.
  nlohmann::json sessions = nlohmann::json::array();
  for (const Session& s : state->sessions) {
    sessions.push_back(
        {{"tmux_name", s.tmux_name},
         {"label", s.label},
         {"alive", alive.count(s.tmux_name) > 0},
         {"rc_url", s.rc_url ? nlohmann::json(*s.rc_url) : nlohmann::json()}});
  }
  std::string text = json_text(
      nlohmann::json{{"repo", repo_name()}, {"sessions", std::move(sessions)}});
  const std::optional<std::string> tag = content_entity_tag(text);
  if (tag && if_none_match_hits(request.header("If-None-Match"), *tag)) {
    return not_modified(*tag);
  }
  HttpResponse response = json_text_response(200, std::move(text));
  if (tag) add_entity_tag(response, *tag);
  return response;
}

}  // namespace vorda
