// Opening a session's conversation outside the management page: as a
// workspace webview tab, in a managed desktop browser window, or any URL in
// the desktop's default browser.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "process.h"
#include "server/json_body.h"
#include "workspace/page_urls.h"
#include "server/routes/handlers.h"
#include "workspace/workspace_tabs.h"
#include "state.h"
#include "text_util.h"
#include "tmux/launch.h"
#include "transcripts/threads.h"

namespace vorda {
namespace {

// A desktop bridge that hangs must not hold a worker for ever.
constexpr std::chrono::seconds kDesktopBridgeTimeout{30};

// For example, label "docs" gives "RC · docs". The same text names the workspace tab and the
// chat-open reply.
std::string display_name(const Session& session) {
  return "RC · " + session.label;
}

// Returns the first match as a pointer into `state.sessions`, so it is valid only while that State
// lives unchanged; returns nullptr when no session matches.
const Session* find_by_tmux_name(const State& state, const std::string& name) {
  for (const auto& s : state.sessions) {
    if (s.tmux_name == name) return &s;
  }
  return nullptr;
}

// The conversation's web address: "cse_" ids are addressed as "session_".
std::string conversation_url(std::string id) {
  static constexpr std::string_view kFrom = "cse_", kTo = "session_";
  // Every "cse_" occurrence is replaced, not only a prefix. The search resumes past the inserted
  // "session_", so replaced text is never searched again; "cse_01" becomes "session_01".
  for (size_t at = id.find(kFrom); at != std::string::npos;
       at = id.find(kFrom, at + kTo.size())) {
    id.replace(at, kFrom.size(), kTo);
  }
  return fmt::format("https://{}/code/{}", RC_URL_APP_DOMAIN, id);
}

// The bridge id of the session's newest thread, when the watchdog has seen
// one.
std::optional<std::string> conversation_id(const State& state,
                                           const Session& session) {
  // Only the front thread is looked up. A listing error, an empty list, or a uuid missing from
  // threads_cse all give nullopt, which makes the caller fall back to rc_url.
  auto threads = list_session_threads(session.created_at.unix_seconds(), session.tmux_name);
  if (!threads.ok() || threads->empty()) return std::nullopt;
  auto it = state.threads_cse.find(threads->front().uuid);
  if (it == state.threads_cse.end()) return std::nullopt;
  return it->second;
}

// A default-constructed DesktopRun is kOk with empty detail, which is exactly what a successful
// run returns.
struct DesktopRun {
  enum class Kind { kOk, kNotStarted, kFailed } kind = Kind::kOk;
  std::string detail;  // the system's message, or the trimmed stderr
};

DesktopRun run_vorda_desktop(const std::string& action,
                             const nlohmann::json& payload) {
  ProcessSpec job;
  // The payload is dumped compactly on one line with non-ASCII left unescaped; invalid UTF-8 is
  // replaced instead of throwing, so a stray byte in a URL or label cannot raise here.
  job.argv = {
      "vorda-desktop", action,
      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  job.timeout = kDesktopBridgeTimeout;
  auto run = run_process(job);
  if (!run.ok()) {
    const std::string& message = run.error().message;
    // It started but did not finish in time: that is a failure of the
    // bridge, not a missing program.
    if (run.error().kind == ErrorKind::timed_out) {
      return {DesktopRun::Kind::kFailed, "vorda-desktop " + message};
    }
    return {DesktopRun::Kind::kNotStarted, message};
  }
  // A process that ran but did not succeed reports its stderr, decoded lossily and trimmed, as the
  // detail.
  if (!run->success()) {
    return {DesktopRun::Kind::kFailed, std::string(trim(utf8_lossy(run->err)))};
  }
  return {};
}

HttpResponse error_with_hint(int status, const std::string& error,
                             const std::string& hint) {
  return json_response(status, {{"error", error}, {"hint", hint}});
}

}  // namespace

// Opens the daemon's own chat page for the session (built from settings.port) as a workspace tab
// and returns the URL, the display name and the tab's panel id. This path never calls
// vorda-desktop.
HttpResponse handle_popout(const HttpRequest& request,
                           const DaemonSettings& settings) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "PopoutBody");
  const std::string tmux_name = fields.required_string("tmux_name");
  if (!fields.ok()) return json_error(400, fields.error());

  auto state = load_state();
  if (!state.ok()) return json_error(500, state.error().message);
  const Session* session = find_by_tmux_name(*state, tmux_name);
  if (session == nullptr) return json_error(404, "session not found");

  const std::string name = display_name(*session);
  const std::string url = chat_page_url(settings.port, session->tmux_name);
  auto panel = open_workspace_tab(name, url);
  if (!panel.ok()) return json_error(500, panel.error().message);
  return json_response(200, {{"ok", true},
                             {"url", url},
                             {"display_name", name},
                             {"panel_id", *panel}});
}

// Opens the session's conversation in a desktop browser window through vorda-desktop. A 404 is
// returned for an unknown name and a 409 when no URL can be chosen.
HttpResponse handle_chat_open(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "OpenChatBody");
  const std::string tmux_name = fields.required_string("tmux_name");
  const std::optional<std::string> mode = fields.optional_string("mode");
  if (!fields.ok()) return json_error(400, fields.error());

  auto state = load_state();
  if (!state.ok()) return json_error(500, state.error().message);
  const Session* session = find_by_tmux_name(*state, tmux_name);
  if (session == nullptr) return json_error(404, "session not found");

  std::optional<std::string> url;
  // When `mode` is absent or "session", the conversation URL is preferred. Any other mode goes
  // straight to rc_url, and when neither URL exists the result is the 409 below.
  if (!mode || *mode == "session") {
    if (auto id = conversation_id(*state, *session)) {
      url = conversation_url(*id);
    }
  }
  if (!url) url = session->rc_url;
  if (!url) {
    return json_error(
        409, fmt::format("no {} URL available yet — wait for the env URL to "
                         "appear, or send your first prompt to capture cse_id",
                         RC_URL_APP_DOMAIN));
  }

  // The window id comes from the label slug, e.g. slug "docs" gives "rc-docs", so opening the same
  // session again names the same sessionId.
  const std::string window_id = "rc-" + session->label_slug;
  const DesktopRun run = run_vorda_desktop(
      "browser_open_window",
      {{"url", *url}, {"sessionId", window_id}, {"profile", "vorda-rc"}});
  // Each failure kind carries its own hint: kNotStarted points at the container's PATH, and
  // kFailed points at the laptop-side client.
  switch (run.kind) {
    case DesktopRun::Kind::kNotStarted:
      return error_with_hint(
          500, "could not run vorda-desktop: " + run.detail,
          "Install vorda-desktop on the container or ensure it is on PATH.");
    case DesktopRun::Kind::kFailed:
      return error_with_hint(
          500, "vorda-desktop failed: " + run.detail,
          "Make sure vorda-desktop is installed on your laptop and connected "
          "to this container.");
    case DesktopRun::Kind::kOk:
      break;
  }
  return json_response(200, {{"ok", true},
                             {"url", *url},
                             {"skiv_session_id", window_id},
                             {"display_name", display_name(*session)}});
}

// Asks vorda-desktop to open an arbitrary URL in the desktop's default browser. `session_id` is
// read and its value discarded, so it never reaches the desktop call.
HttpResponse handle_desktop_open_url(const HttpRequest& request) {
  const nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "OpenUrlBody");
  const std::string url = fields.required_string("url");
  (void)fields.optional_string("session_id");
  if (!fields.ok()) return json_error(400, fields.error());
  // An empty url is refused before any process is started.
  if (url.empty()) return json_error(400, "url cannot be empty");

  const DesktopRun run = run_vorda_desktop(
      "desktop_open_url", {{"url", url}, {"browser", "default"}});
  switch (run.kind) {
    case DesktopRun::Kind::kNotStarted:
      // Unlike chat-open, a program that cannot be started gets no hint here.
      return json_error(500, "could not run vorda-desktop: " + run.detail);
    case DesktopRun::Kind::kFailed:
      return error_with_hint(
          500, "vorda-desktop failed: " + run.detail,
          "Need vorda-desktop 1.3.35+ on your laptop with the desktop client "
          "connected.");
    case DesktopRun::Kind::kOk:
      break;
  }
  return json_response(200,
                       {{"ok", true}, {"url", url}, {"via", "native-browser"}});
}

}  // namespace vorda
