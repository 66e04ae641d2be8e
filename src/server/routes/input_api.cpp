// What the user types into a session: prompts typed into the pane, the queue
// `vorda-rc input` fills for an open chat tab, the tab's trace lines and
// pasted images.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "server/json_body.h"
#include "chat/pending_input.h"
#include "server/routes/handlers.h"
#include "server/routes/query_string.h"
#include "transcripts/transcript_binding.h"
#include "chat/uploads.h"
#include "state.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"

namespace vorda {

namespace {

constexpr std::size_t kLoggedChars = 60;

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

Session* session_by_tmux_name(State& state, const std::string& name) {
  for (Session& s : state.sessions) {
    if (s.tmux_name == name) return &s;
  }
  return nullptr;
}

// Refreshes last_activity and reports the snapshot to bind with, when the
// session is an interactive thread still waiting for its transcript.
std::optional<std::set<std::string>> touch_session(const std::string& name) {
  std::optional<std::set<std::string>> snapshot;
  // A failed save is not the prompt's failure: the text is already typed.
  (void)update_state([&](State& state) {
    Session* session = session_by_tmux_name(state, name);
    if (session == nullptr) return false;
    session->last_activity = Timestamp::now();
    if (session->mode == "interactive" && !session->transcript_uuid &&
        session->pre_spawn_jsonls) {
      snapshot.emplace(session->pre_spawn_jsonls->begin(),
                       session->pre_spawn_jsonls->end());
    }
    return true;
  });
  return snapshot;
}

void late_bind(const std::string& name, std::set<std::string> snapshot) {
  std::optional<std::string> uuid = await_new_transcript(std::move(snapshot));
  if (!uuid) return;
  (void)update_state([&](State& state) {
    Session* session = session_by_tmux_name(state, name);
    if (session == nullptr || session->transcript_uuid) return false;
    session->transcript_uuid = *uuid;
    session->pre_spawn_jsonls.reset();
    return true;
  });
}

// The 400 answer for a session name or text that tmux would not take as
// given, or nothing when both are fine.
std::optional<HttpResponse> refuse_untypeable(const std::string& name,
                                              const std::string& text) {
  if (Status valid = check_session_name(name); !valid) {
    return json_error(400, valid.error().message);
  }
  if (Status typeable = check_typeable(text); !typeable) {
    return json_error(400, typeable.error().message);
  }
  return std::nullopt;
}

}  // namespace

HttpResponse handle_inject(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "InjectBody");
  std::string name = fields.required_string("tmux_name");
  std::string text = fields.required_string("text");
  if (!fields.ok()) return json_error(400, fields.error());
  if (text.empty()) return json_error(400, "text cannot be empty");
  if (auto refused = refuse_untypeable(name, text)) return *refused;

  fmt::print(stderr, "[inject] tmux={} text={}\n", name,
             first_chars(text, kLoggedChars));
  // An unreadable state file is refused before anything is typed, so the
  // caller can retry without the prompt arriving twice.
  auto loaded = load_state();
  if (!loaded) return json_error(500, loaded.error().message);
  // Only sessions this program started take typed text: an unauthenticated
  // caller must not reach a plain shell or another tool's session.
  if (session_by_tmux_name(*loaded, name) == nullptr) {
    fmt::print(stderr, "[inject] REJECTED: session not recorded\n");
    return json_error(404, fmt::format("session not recorded: {}", name));
  }
  if (!tmux_has_session(name)) {
    fmt::print(stderr, "[inject] REJECTED: tmux session not found\n");
    return json_error(404, "tmux session not found");
  }
  if (auto sent = tmux_send_keys(name, text); !sent) {
    fmt::print(stderr, "[inject] send_keys ERROR: {}\n", sent.error().message);
    return json_error(500, sent.error().message);
  }
  if (auto snapshot = touch_session(name)) late_bind(name, std::move(*snapshot));
  return json_response(200, {{"ok", true}, {"bytes", text.size()}});
}

HttpResponse handle_queue_input(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "QueueInputBody");
  std::string name = fields.required_string("tmux_name");
  std::string text = fields.required_string("text");
  if (!fields.ok()) return json_error(400, fields.error());
  if (text.empty()) return json_error(400, "text cannot be empty");
  // The tab sends the text through /api/inject later; refusing it now tells
  // the sender, who would otherwise never learn of the failure.
  if (auto refused = refuse_untypeable(name, text)) return *refused;

  switch (pending_input_table().push(name, std::move(text))) {
    case PendingInputTable::PushOutcome::kQueued:
      break;
    case PendingInputTable::PushOutcome::kQueueFull:
      return json_error(
          429, fmt::format("input queue for {} is full ({} texts waiting)",
                           name, PendingInputTable::kMaxQueued));
    case PendingInputTable::PushOutcome::kTooManyNames:
      return json_error(
          429, fmt::format("input queues are full: {} sessions have texts "
                           "waiting",
                           PendingInputTable::kMaxNames));
    case PendingInputTable::PushOutcome::kTooManyBytes:
      return json_error(
          429, fmt::format("input queues are full: at most {} MiB of texts "
                           "may wait",
                           PendingInputTable::kMaxTotalBytes >> 20));
  }
  return json_response(200, {{"ok", true}, {"queued_for", name}});
}

HttpResponse handle_poll_input(const std::string& url) {
  std::optional<std::string> name = query_param(url, "session");
  if (!name || name->empty()) {
    return json_error(400, "missing ?session=<tmux_name>");
  }
  std::optional<std::string> text = pending_input_table().pop(*name);
  return json_response(200, {{"text", text ? nlohmann::json(*text)
                                           : nlohmann::json(nullptr)}});
}

HttpResponse handle_tab_log(const HttpRequest& request) {
  fmt::print(stderr, "[tab-log] {}\n", read_json_body(request).dump());
  return json_response(200, {{"ok", true}});
}

HttpResponse handle_upload(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "UploadBody");
  std::string data = fields.required_string("data_b64");
  std::optional<std::string> ext = fields.optional_string("ext");
  if (!fields.ok()) return json_error(400, fields.error());

  // Validating first lets an oversized upload be refused without decoding it.
  auto size = validate_base64(data);
  if (!size) return json_error(400, "base64 decode: " + size.error().message);
  if (*size > kMaxUploadBytes) return json_error(413, "upload exceeds 8 MB");
  std::string extension = ext.value_or("png");
  if (!is_safe_upload_ext(extension)) {
    return json_error(
        400, "invalid ext: use 1 to 16 ASCII letters or digits, e.g. \"png\"");
  }
  auto content = decode_base64(data);
  if (!content) {
    return json_error(400, "base64 decode: " + content.error().message);
  }
  auto dir = current_upload_dir();
  if (!dir) return json_error(500, dir.error().message);
  auto path = store_upload(*dir, extension, *content);
  if (!path) return json_error(500, path.error().message);
  return json_response(
      200, {{"ok", true}, {"path", *path}, {"bytes", content->size()}});
}

}  // namespace vorda
