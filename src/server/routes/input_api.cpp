// What the user types into a session: prompts typed into the pane, the queue
// `vorda-rc input` fills for an open chat tab, the tab's trace lines and
// pasted images.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "server/json_body.h"
#include "chat/pending_input.h"
#include "server/routes/handlers.h"
#include "server/routes/query_string.h"
#include "chat/uploads.h"
#include "sessions/inject.h"

namespace vorda {

HttpResponse handle_inject(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  // Both fields are read before anything is typed. If either is missing or wrong, fields.error()
  // supplies the 400 message.
  BodyFields fields(body, "InjectBody");
  std::string name = fields.required_string("tmux_name");
  std::string text = fields.required_string("text");
  if (!fields.ok()) return json_error(400, fields.error());

  auto injected = inject(name, text);
  // An error from inject itself is mapped by its kind alone, with no endpoint default given.
  if (!injected) return json_error(injected.error());
  switch (injected->outcome) {
    case Injected::Outcome::kTyped:
      break;
    case Injected::Outcome::kRefused:
      return json_error(400, injected->refusal);
    case Injected::Outcome::kNotRecorded:
      return json_error(404, fmt::format("session not recorded: {}", name));
    case Injected::Outcome::kNoTmuxSession:
      return json_error(404, "tmux session not found");
  }
  // Success reports the byte count of the text as received.
  return json_response(200, {{"ok", true}, {"bytes", text.size()}});
}

HttpResponse handle_queue_input(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "QueueInputBody");
  std::string name = fields.required_string("tmux_name");
  std::string text = fields.required_string("text");
  if (!fields.ok()) return json_error(400, fields.error());
  // The tab sends the text through /api/inject later; refusing it now tells
  // the sender, who would otherwise never learn of the failure.
  if (Status injectable = check_injectable(name, text); !injectable) {
    return json_error(400, injectable.error().message);
  }

  // Each push outcome maps to a status. Every limit answers 429 and names the limit in the
  // message.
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
  // Each call pops at most one text. An empty queue answers 200 with a null text, not an error, so
  // the tab can keep polling.
  std::optional<std::string> text = pending_input_table().pop(*name);
  return json_response(200, {{"text", text ? nlohmann::json(*text)
                                           : nlohmann::json(nullptr)}});
}

HttpResponse handle_tab_log(const HttpRequest& request) {
  // The whole body is written to stderr as one JSON line, and the answer is always ok.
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
  // Without an ext the upload is stored as png. A given ext must still pass the check.
  std::string extension = ext.value_or("png");
  if (!is_safe_upload_ext(extension)) {
    return json_error(
        400, "invalid ext: use 1 to 16 ASCII letters or digits, e.g. \"png\"");
  }
  auto content = decode_base64(data);
  if (!content) {
    return json_error(400, "base64 decode: " + content.error().message);
  }
  // The stored file's path is returned to the caller. A failure to find the directory or to write
  // the file is a 500.
  auto dir = current_upload_dir();
  if (!dir) return json_error(500, dir.error().message);
  auto path = store_upload(*dir, extension, *content);
  if (!path) return json_error(500, path.error().message);
  return json_response(
      200, {{"ok", true}, {"path", *path}, {"bytes", content->size()}});
}

}  // namespace vorda
