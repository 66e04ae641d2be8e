// Request bodies as the API receives them, through the body reader and every
// record decoder in the order the endpoints call their fields, then through
// the error and success answers built from what was decoded. The upload
// record's base64 payload and extension checks are driven too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server/json_body.h"
#include "chat/uploads.h"

namespace {

using vorda::BodyFields;
using vorda::fuzz::require;

// One decoded record: the error answer when it failed, else an answer built
// from the decoded values, as the endpoints do.
void finish(BodyFields& fields, nlohmann::json decoded) {
  // A failed decode must carry a non-empty message, and the 400 answer is built from it.
  if (!fields.ok()) {
    require(!fields.error().empty(), "a failed decode says why");
    (void)vorda::json_error(400, fields.error());
    return;
  }
  // A successful decode leaves the message empty.
  require(fields.error().empty(), "a good decode has no message");
  // The decoded values can hold any string from the input, so serialising the answer exercises the
  // dump of arbitrary text.
  vorda::HttpResponse answer = vorda::json_response(200, decoded);
  require(!answer.body.empty(), "answers always serialise");
}

// Decodes the upload record, with data_b64 required and ext optional, then checks the payload.
void decode_upload(const nlohmann::json& body) {
  BodyFields fields(body, "UploadBody");
  std::string data = fields.required_string("data_b64");
  std::optional<std::string> ext = fields.optional_string("ext");
  finish(fields, {{"ext", ext ? nlohmann::json(*ext) : nlohmann::json()}});
  // The extension and payload checks run only after a successful decode, since a failed decode may
  // leave those values unset.
  if (!fields.ok()) return;
  (void)vorda::is_safe_upload_ext(ext.value_or("png"));
  // The validator and the decoder must agree on every payload: both succeed with the same length,
  // or both fail with the same message.
  auto size = vorda::validate_base64(data);
  auto decoded = vorda::decode_base64(data);
  require(size.ok() == decoded.ok(), "validate and decode agree");
  if (size.ok()) {
    require(*size == decoded->size(), "validated length is the decoded length");
  } else {
    require(size.error().message == decoded.error().message,
            "validate and decode report the same fault");
  }
}

// Each braced block builds a fresh BodyFields, so every record decodes the same body starting with
// no error from the record before.
void decode_all(const nlohmann::json& body) {
  {
    BodyFields fields(body, "InjectBody");
    std::string name = fields.required_string("tmux_name");
    std::string text = fields.required_string("text");
    finish(fields, {{"tmux_name", name}, {"bytes", text.size()}});
  }
  {
    BodyFields fields(body, "NewBody");
    std::string label = fields.required_string("label");
    bool keepalive = fields.optional_bool("keepalive", false);
    std::optional<std::string> cwd = fields.optional_string("cwd");
    finish(fields, {{"label", label}, {"keepalive", keepalive},
                    {"cwd", cwd.value_or("")}});
  }
  {
    BodyFields fields(body, "TargetBody");
    std::string target = fields.required_string("target");
    finish(fields, {{"target", target}});
  }
  {
    BodyFields fields(body, "KillStaleBody");
    // When absent, idle_hours defaults to 24 here and turns defaults to 20 in HandoffBody.
    std::uint64_t idle_hours = fields.optional_u64("idle_hours", 24);
    bool include_keepalive = fields.optional_bool("include_keepalive", false);
    finish(fields, {{"idle_hours", idle_hours},
                    {"include_keepalive", include_keepalive}});
  }
  {
    BodyFields fields(body, "LabelBody");
    std::string target = fields.required_string("target");
    std::string label = fields.required_string("label");
    finish(fields, {{"target", target}, {"label", label}});
  }
  {
    BodyFields fields(body, "KeepaliveBody");
    std::string target = fields.required_string("target");
    bool keepalive = fields.required_bool("keepalive");
    finish(fields, {{"target", target}, {"keepalive", keepalive}});
  }
  {
    BodyFields fields(body, "OpenChatBody");
    std::string name = fields.required_string("tmux_name");
    std::optional<std::string> mode = fields.optional_string("mode");
    finish(fields, {{"tmux_name", name}, {"mode", mode.value_or("session")}});
  }
  {
    BodyFields fields(body, "OpenUrlBody");
    std::string url = fields.required_string("url");
    std::optional<std::string> session = fields.optional_string("session_id");
    finish(fields, {{"url", url}, {"session_id", session.value_or("")}});
  }
  {
    BodyFields fields(body, "HandoffBody");
    std::string label = fields.required_string("label");
    std::optional<std::string> jsonl = fields.optional_string("jsonl");
    std::uint64_t turns = fields.optional_u64("turns", 20);
    std::optional<std::string> cwd = fields.optional_string("cwd");
    finish(fields, {{"label", label}, {"jsonl", jsonl.value_or("")},
                    {"turns", turns}, {"cwd", cwd.value_or("")}});
  }
  {
    // Decoders of free-form and nullable fields.
    BodyFields fields(body, "AnyBody");
    // raw accepts any JSON value, and optional_u64_or_null also accepts null; absent values are
    // answered as JSON null.
    std::optional<nlohmann::json> raw = fields.raw("value");
    std::optional<std::uint64_t> limit = fields.optional_u64_or_null("limit");
    finish(fields, {{"value", raw.value_or(nullptr)},
                    {"limit", limit ? nlohmann::json(*limit) : nullptr}});
  }
  decode_upload(body);
}

}  // namespace

// Wraps the bytes in a POST request as the server would deliver them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  vorda::HttpRequest request;
  request.method = "POST";
  request.target = "/api/fuzz";
  request.body.assign(reinterpret_cast<const char*>(data), size);

  // Any bytes yield a JSON value here; it is decoded as-is, whatever its type.
  const nlohmann::json body = vorda::read_json_body(request);
  (void)vorda::describe_json_value(body);
  // What the tab log prints for any body (a strict dump, as it does).
  (void)body.dump();
  decode_all(body);
  // Each top-level value of an object body is described as well as the body itself.
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) {
      (void)vorda::describe_json_value(value);
    }
  }
  return 0;
}
