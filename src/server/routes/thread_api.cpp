// Starting a chat thread with its seed message, and handing an editor chat
// over to a new remote-control session.
#include <optional>
#include <string>

#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "sessions/handoff.h"
#include "sessions/new_chat_thread.h"
#include "state.h"

namespace vorda {

HttpResponse handle_new_thread(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "NewBody");
  NewChatThreadOptions options;
  options.label = fields.required_string("label");
  options.keepalive = fields.optional_bool("keepalive", false);
  options.cwd = fields.optional_string("cwd");
  if (!fields.ok()) return json_error(400, fields.error());

  auto thread = new_chat_thread(options);
  if (!thread) return json_error(thread.error());
  if (thread->outcome == NewChatThread::Outcome::kRefused) {
    return json_error(400, thread->refusal);
  }
  return json_response(200, session_to_json(thread->session));
}

HttpResponse handle_handoff(const HttpRequest& request) {
  nlohmann::json body = read_json_body(request);
  BodyFields fields(body, "HandoffBody");
  HandoffOptions options;
  options.label = fields.required_string("label");
  options.jsonl = fields.optional_string("jsonl");
  options.turns = fields.optional_u64("turns", 20);
  options.cwd = fields.optional_string("cwd");
  if (!fields.ok()) return json_error(400, fields.error());
  options.refuse_unreadable_state = true;

  auto handed = handoff(options);
  if (!handed) return json_error(handed.error());
  switch (handed->outcome) {
    case Handoff::Outcome::kHandedOff:
      break;
    case Handoff::Outcome::kBadCwd:
      return json_error(400, handed->refusal);
    case Handoff::Outcome::kNoTranscripts:
    case Handoff::Outcome::kTranscriptNotFound:
      return json_error(404, "no VSCode transcripts found");
    case Handoff::Outcome::kNoClaude:
      return json_error(500, "claude binary not found");
  }
  // The session runs and works without its record; a lost save only hides
  // it from the listing until the next handoff or new session is saved.
  return json_response(200, {{"session", session_to_json(handed->session)},
                             {"transcript", handed->transcript_path},
                             {"primer_length", handed->primer_length}});
}

}  // namespace vorda
