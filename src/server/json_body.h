// The JSON conventions every endpoint shares: compact answers with sorted
// keys, a body reader that never fails, and record decoding whose messages
// read like "missing field `label`" or
// "invalid type: integer `5`, expected a string".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error.h"
#include "server/http_message.h"

namespace vorda {

// Compact JSON, keys in ascending byte order, one Content-Type header.
HttpResponse json_response(int status, const nlohmann::json& value);
// The text json_response sends for `value`; empty if it cannot be written.
std::string json_text(const nlohmann::json& value);
// An answer whose JSON text is already written.
HttpResponse json_text_response(int status, std::string body);
// Shorthand for json_response(status, {{"error", message}}).
HttpResponse json_error(int status, const std::string& message);
// The error's message with the status of its kind (http_status_of); an
// error of no particular kind (internal) gets `unclassified`, the status the
// endpoint answers a failed operation with.
HttpResponse json_error(const Error& error, int unclassified = 500);

// The body as JSON; {} for an empty, blank, non-UTF-8 or malformed body.
nlohmann::json read_json_body(const HttpRequest& request);

// Decodes the fields of one body record. Call the accessors in declaration
// order, then check error(): the first wrong type wins, else the first
// missing required field.
class BodyFields {
 public:
  BodyFields(const nlohmann::json& body, std::string record_name);

  std::string required_string(const char* name);
  // Absent or null gives nullopt.
  std::optional<std::string> optional_string(const char* name);
  bool required_bool(const char* name);
  bool optional_bool(const char* name, bool fallback);
  std::uint64_t optional_u64(const char* name, std::uint64_t fallback);
  std::optional<std::uint64_t> optional_u64_or_null(const char* name);
  // The raw value (absent gives nullopt) for fields of free-form type.
  std::optional<nlohmann::json> raw(const char* name);

  bool ok() const { return !type_error_ && !missing_; }
  // The decoder's message, or empty when everything decoded.
  std::string error() const;

 private:
  const nlohmann::json* lookup(const char* name);
  void type_error(const nlohmann::json& value, const char* expected);
  void missing(const char* name);

  const nlohmann::json& body_;
  std::string record_name_;
  std::optional<std::string> type_error_;
  std::optional<std::string> missing_;
};

// How an error message names a value it did not expect: "integer `5`",
// "string \"x\"", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace vorda
