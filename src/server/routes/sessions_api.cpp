// The session lifecycle endpoints: create, kill, kill idle, rename, mark
// keepalive, and re-read the remote-control URL.
#include <chrono>
#include <limits>
#include <thread>

#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "sessions/defaults.h"
#include "state.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"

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

// Runs one locked load-change-save cycle. A state file that exists but
// cannot be read or parsed is never replaced: the answer is then a 500 with
// the load error. `save_failed` tells the caller about a failed save, which
// most endpoints ignore.
struct Update {
  std::optional<HttpResponse> load_failure;
  std::optional<Error> save_error;
};

Update change_state(const std::function<bool(State&)>& change) {
  bool loaded = false;
  Status status = update_state([&](State& state) {
    loaded = true;
    return change(state);
  });
  Update update;
  if (!status) {
    if (loaded) {
      update.save_error = status.error();
    } else {
      update.load_failure = json_error(500, error_text(status.error()));
    }
  }
  return update;
}

}  // namespace

HttpResponse handle_new(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "NewBody");
  std::string label = fields.required_string("label");
  bool keepalive = fields.optional_bool("keepalive", false);
  std::optional<std::string> cwd = fields.optional_string("cwd");
  if (!fields.ok()) return bad_request(fields);
  if (cwd) {
    if (Status usable = check_session_cwd(*cwd); !usable) {
      return json_error(400, usable.error().message);
    }
  }

  std::optional<std::string> claude = find_claude_binary();
  if (!claude) return json_error(500, "claude binary not found");

  // Refuse before starting anything when the session could not be recorded.
  if (auto state = load_state(); !state) {
    return json_error(500, error_text(state.error()));
  }

  TmuxName name = make_tmux_name(repo_name(), label);
  if (auto spawned = spawn_rc_session(name.name, *claude,
                                      cwd.value_or(std::string(kDefaultCwd)), label);
      !spawned) {
    return json_error(500, spawned.error().message);
  }

  // Give the assistant time to print its remote-control URL.
  std::this_thread::sleep_for(kRcUrlWait);
  auto pane = tmux_capture_pane(name.name, kNewSessionCaptureLines);
  const std::string text = pane ? *pane : std::string();

  Session session =
      new_session_record(name.name, label, name.slug, keepalive, "rc");
  session.rc_url = extract_rc_url(text);
  session.last_pane_size = text.size();

  Update update = change_state([&](State& state) {
    state.sessions.push_back(session);
    return true;
  });
  if (update.load_failure) return *update.load_failure;
  if (update.save_error) return json_error(500, error_text(*update.save_error));
  return json_response(200, session_to_json(session));
}

HttpResponse handle_kill(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "TargetBody");
  std::string target = fields.required_string("target");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  std::vector<std::string> killed;
  Update update = change_state([&](State& state) {
    killed = remove_sessions_if(state, [&](const Session& session) {
      return session_matches(session, target);
    });
    return !killed.empty();
  });
  if (update.load_failure) return *update.load_failure;

  // Only recorded sessions are killed: a tmux session this program did not
  // start (a plain shell, another tool's) is out of the API's reach.
  for (const auto& name : killed) tmux_kill_session(name);
  return json_response(200, nlohmann::json{{"killed", killed}});
}

HttpResponse handle_kill_stale(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "KillStaleBody");
  std::uint64_t idle_hours = fields.optional_u64("idle_hours", 24);
  bool include_keepalive = fields.optional_bool("include_keepalive", false);
  if (!fields.ok()) return bad_request(fields);

  // A threshold too large for the minute count can never be reached.
  const bool reachable =
      idle_hours <= static_cast<std::uint64_t>(
                        std::numeric_limits<long long>::max() / 60);
  const long long threshold =
      reachable ? static_cast<long long>(idle_hours) * 60 : 0;

  std::vector<std::string> killed;
  Update update = change_state([&](State& state) {
    const Timestamp now = Timestamp::now();
    killed = remove_sessions_if(state, [&](const Session& session) {
      return reachable && idle_minutes(session, now) >= threshold &&
             (include_keepalive || !session.keepalive);
    });
    return !killed.empty();
  });
  if (update.load_failure) return *update.load_failure;

  for (const auto& name : killed) tmux_kill_session(name);
  return json_response(200, nlohmann::json{{"killed", killed}});
}

HttpResponse handle_label(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "LabelBody");
  std::string target = fields.required_string("target");
  std::string label = fields.required_string("label");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  const std::string slug = slugify_label(label);
  bool found = false;
  Update update = change_state([&](State& state) {
    Session* session = find_session(state, target);
    if (session == nullptr) return false;
    found = true;
    session->label = label;
    session->label_slug = slug;
    return true;
  });
  if (update.load_failure) return *update.load_failure;
  if (!found) return json_error(404, "not found");
  return json_response(200, nlohmann::json{{"ok", true}, {"slug", slug}});
}

HttpResponse handle_keepalive(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "KeepaliveBody");
  std::string target = fields.required_string("target");
  bool keepalive = fields.required_bool("keepalive");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  bool found = false;
  Update update = change_state([&](State& state) {
    Session* session = find_session(state, target);
    if (session == nullptr) return false;
    found = true;
    session->keepalive = keepalive;
    return true;
  });
  if (update.load_failure) return *update.load_failure;
  if (!found) return json_error(404, "not found");
  return json_response(200,
                       nlohmann::json{{"ok", true}, {"keepalive", keepalive}});
}

HttpResponse handle_attach(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "TargetBody");
  std::string target = fields.required_string("target");
  if (!fields.ok()) return bad_request(fields);
  if (auto refused = refuse_empty_target(target)) return *refused;

  bool found = false;
  std::optional<std::string> rc_url;
  Update update = change_state([&](State& state) {
    Session* session = find_session(state, target);
    if (session == nullptr) return false;
    found = true;
    auto pane = tmux_capture_pane(session->tmux_name, kAttachCaptureLines);
    if (pane) {
      if (auto url = extract_rc_url(*pane)) session->rc_url = *url;
    }
    rc_url = session->rc_url;
    return true;
  });
  if (update.load_failure) return *update.load_failure;
  if (!found) return json_error(404, "not found");
  return json_response(200, nlohmann::json{
                                {"rc_url", rc_url ? nlohmann::json(*rc_url)
                                                  : nlohmann::json(nullptr)}});
}

}  // namespace vorda
