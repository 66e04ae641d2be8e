/*
 * Edits one recorded session per call inside update_state, so each change is a single locked
 * load-change-save cycle. A target that matches no session is reported through the return value,
 * not as an error; only failures of the state file become errors. Relabelling can choose how a
 * target resolves when one session's tmux name equals another session's slug, while keepalive and
 * URL refresh take the first session matching either. The URL refresh captures the pane with tmux
 * while the state lock is held.
 */
#include "sessions/session_settings.h"

#include "sessions/defaults.h"
#include "state.h"
#include "tmux/launch.h"
#include "tmux/naming.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

// With kTmuxNameFirst every tmux name is scanned before any slug: for A (slug "beta") listed
// before B (tmux name "beta"), target "beta" picks B, whereas kFirstEither picks A.
Session* find_target(State& state, const std::string& target,
                     TargetMatch match) {
  if (match == TargetMatch::kFirstEither) return find_session(state, target);
  for (Session& s : state.sessions) {
    if (s.tmux_name == target) return &s;
  }
  for (Session& s : state.sessions) {
    if (s.label_slug == target) return &s;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<std::string>> relabel_session(const std::string& target,
                                                   const std::string& label,
                                                   TargetMatch match) {
  // The slug is computed once, before locking; the label itself is stored as given.
  const std::string slug = slugify_label(label);
  bool found = false;
  Status saved = update_state([&](State& state) {
    Session* session = find_target(state, target, match);
    if (session == nullptr) return false;
    found = true;
    session->label = label;
    session->label_slug = slug;
    return true;
  });
  if (!saved) return saved.error();
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(slug);
}

Result<bool> set_keepalive(const std::string& target, bool keepalive) {
  bool found = false;
  Status saved = update_state([&](State& state) {
    Session* session = find_session(state, target);
    if (session == nullptr) return false;
    found = true;
    session->keepalive = keepalive;
    return true;
  });
  if (!saved) return saved.error();
  return found;
}

Result<SessionUrl> refresh_rc_url(const std::string& target,
                                  UrlRefresh refresh) {
  SessionUrl result;
  Status saved = update_state([&](State& state) {
    Session* session = find_session(state, target);
    if (session == nullptr) return false;
    result.found = true;
    // A failed capture or a pane without a URL leaves the recorded URL as it was, but the lambda
    // still returns true, so the file is rewritten whenever a session matched.
    if (refresh == UrlRefresh::kAlways || !session->rc_url) {
      auto pane = tmux_capture_pane(session->tmux_name, kAttachCaptureLines);
      if (pane) {
        if (auto url = extract_rc_url(*pane)) session->rc_url = std::move(url);
      }
    }
    result.rc_url = session->rc_url;
    return true;
  });
  if (!saved) return saved.error();
  return result;
}

}  // namespace vorda
