// Field-by-field reading of simdjson on-demand objects, shared by the
// transcript readers. Every helper answers false when the line turns out
// not to be JSON, so a caller can drop the line as soon as that is known.
#pragma once

#include <optional>
#include <string_view>

#include <simdjson.h>

#include "transcripts/json_key.h"

namespace vorda {

// Calls on_field(key, value) for the fields of `obj` in order until it
// returns false. False when a field cannot be read or on_field stopped.
template <class OnField>
[[gnu::always_inline]] inline bool for_each_field(
    simdjson::ondemand::object& obj, OnField&& on_field) {
  for (auto field_result : obj) {
    simdjson::ondemand::field field;
    if (std::move(field_result).get(field)) return false;
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (!on_field(key, field.value())) return false;
  }
  return true;
}

// A field that should hold a string: its text, or nothing when it holds
// another type.
[[gnu::always_inline]] inline bool read_optional_string(
    simdjson::ondemand::value value, std::optional<std::string_view>& out) {
  std::string_view s;
  auto err = value.get_string().get(s);
  if (!err) {
    out = s;
    return true;
  }
  out.reset();
  return err == simdjson::INCORRECT_TYPE;
}

// The string under `key` when `value` is an object; any other value, or an
// object without that key, leaves `out` as it was.
template <std::size_t N>
bool read_string_member(simdjson::ondemand::value value, const char (&key)[N],
                        std::optional<std::string_view>& out) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type)) return false;
  if (type != simdjson::ondemand::json_type::object) return true;
  simdjson::ondemand::object obj;
  if (value.get_object().get(obj)) return false;
  return for_each_field(obj, [&](std::string_view k, simdjson::ondemand::value v) {
    if (key_is(k, key)) return read_optional_string(v, out);
    return true;
  });
}

}  // namespace vorda
