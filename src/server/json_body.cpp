/*
 * Builds the JSON answers that endpoints send and decodes request bodies into typed fields.
 * json_text makes compact text; the response helpers wrap that text with a JSON Content-Type;
 * json_error takes its status from the error's kind. read_json_body turns any body it cannot use
 * into an empty object. BodyFields then reads named members from it, keeping only the first type
 * error and the first missing field, and error() reports a type error ahead of a missing field.
 */
#include "server/json_body.h"

#include <fmt/format.h>

#include "text_util.h"

namespace vorda {

// An indent of -1 gives compact output, and the replace handler puts U+FFFD in place of invalid
// UTF-8 instead of throwing. Any other exception gives empty text, so the response body is empty.
std::string json_text(const nlohmann::json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

HttpResponse json_text_response(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type",
                                "application/json; charset=utf-8");
  response.body = std::move(body);
  return response;
}

HttpResponse json_response(int status, const nlohmann::json& value) {
  return json_text_response(status, json_text(value));
}

HttpResponse json_error(int status, const std::string& message) {
  return json_response(status, nlohmann::json{{"error", message}});
}

// For example, an internal error with unclassified 502 is answered with 502. Every other kind
// takes the status that http_status_of gives it.
HttpResponse json_error(const Error& error, int unclassified) {
  const int status =
      error.kind == ErrorKind::internal ? unclassified : http_status_of(error.kind);
  return json_error(status, error.message);
}

nlohmann::json read_json_body(const HttpRequest& request) {
  const std::string& text = request.body;
  if (!is_valid_utf8(text)) return nlohmann::json::object();
  // A body made only of these whitespace characters counts as empty and gives {}, never a parse
  // error.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    return nlohmann::json::object();
  }
  // Deeply nested input must not exhaust the stack: nlohmann's recursive
  // descent only happens when building the value, so bound depth first.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > 256) return nlohmann::json::object();
    } else if (c == ']' || c == '}') --depth;
  }
  // With exceptions turned off, malformed text comes back as a discarded value instead of
  // throwing.
  nlohmann::json value =
      nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nlohmann::json::object();
  return value;
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string:
      // Dumping the string again adds its quotes and escapes, so x becomes string "x".
      return fmt::format("string {}", nlohmann::json(value.get<std::string>())
                                          .dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

BodyFields::BodyFields(const nlohmann::json& body, std::string record_name)
    : body_(body), record_name_(std::move(record_name)) {
  // The error is recorded here, so each later accessor finds lookup null. Its missing() call is
  // then outranked, because error() reports the type error first.
  if (!body_.is_object()) {
    type_error_ = fmt::format("invalid type: {}, expected struct {}",
                              describe_json_value(body_), record_name_);
  }
}

const nlohmann::json* BodyFields::lookup(const char* name) {
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(name);
  if (it == body_.end()) return nullptr;
  return &*it;
}

void BodyFields::type_error(const nlohmann::json& value,
                            const char* expected) {
  // Only the first wrong type is kept. Later ones leave the message alone.
  if (type_error_) return;
  type_error_ = fmt::format("invalid type: {}, expected {}",
                            describe_json_value(value), expected);
}

void BodyFields::missing(const char* name) {
  if (missing_) return;
  missing_ = fmt::format("missing field `{}`", name);
}

std::string BodyFields::error() const {
  if (type_error_) return *type_error_;
  if (missing_) return *missing_;
  return {};
}

std::string BodyFields::required_string(const char* name) {
  const nlohmann::json* v = lookup(name);
  if (v == nullptr) {
    missing(name);
    return {};
  }
  if (!v->is_string()) {
    type_error(*v, "a string");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> BodyFields::optional_string(const char* name) {
  const nlohmann::json* v = lookup(name);
  // Null counts as absent here, but required_string reports null as a wrong type.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    type_error(*v, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool BodyFields::required_bool(const char* name) {
  const nlohmann::json* v = lookup(name);
  if (v == nullptr) {
    missing(name);
    return false;
  }
  if (!v->is_boolean()) {
    type_error(*v, "a boolean");
    return false;
  }
  return v->get<bool>();
}

bool BodyFields::optional_bool(const char* name, bool fallback) {
  const nlohmann::json* v = lookup(name);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) {
    type_error(*v, "a boolean");
    return fallback;
  }
  return v->get<bool>();
}

namespace {
// Checks a JSON number for u64; returns an error text or nullopt.
std::optional<std::string> u64_problem(const nlohmann::json& v) {
  // A negative integer gets a value error: -3 gives "invalid value: integer `-3`, expected u64".
  // Floats, strings and other types get a type error.
  if (v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) return std::nullopt;
    return fmt::format("invalid value: integer `{}`, expected u64",
                       v.get<std::int64_t>());
  }
  return fmt::format("invalid type: {}, expected u64", describe_json_value(v));
}
}  // namespace

std::uint64_t BodyFields::optional_u64(const char* name,
                                       std::uint64_t fallback) {
  const nlohmann::json* v = lookup(name);
  if (v == nullptr) return fallback;
  if (auto problem = u64_problem(*v)) {
    // The message is already complete, so it is stored directly, with the same first-wins rule as
    // type_error().
    if (!type_error_) type_error_ = *problem;
    return fallback;
  }
  return v->get<std::uint64_t>();
}

std::optional<std::uint64_t> BodyFields::optional_u64_or_null(
    const char* name) {
  const nlohmann::json* v = lookup(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (auto problem = u64_problem(*v)) {
    if (!type_error_) type_error_ = *problem;
    return std::nullopt;
  }
  return v->get<std::uint64_t>();
}

// Returns a copy. A null member comes back as a JSON null, not as nullopt.
std::optional<nlohmann::json> BodyFields::raw(const char* name) {
  const nlohmann::json* v = lookup(name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

}  // namespace vorda
