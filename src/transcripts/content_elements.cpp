/*
 * Reads one object of a message's content array field by field in a single On-Demand pass, filling
 * a reused ContentElement with views into the parsed line. A tool result's content is kept as text
 * when it is a string or an array holding text or image blocks, and otherwise as the raw JSON of
 * the value, which tool_result_text compacts later. A parse error makes the reading return false,
 * while is_error and a block's type of the wrong JSON type are treated as absent. The caller's
 * join buffer holds joined text so content_text can stay a view.
 */
#include "transcripts/content_elements.h"

#include "transcripts/json_key.h"
#include "transcripts/json_preview.h"
#include "transcripts/ondemand_fields.h"

namespace vorda {

namespace od = simdjson::ondemand;

namespace {

// A tool result's array content: its text and image blocks as text.
bool read_content_array(od::array& arr, ContentElement& el, std::string& join) {
  static constexpr std::string_view kImage = "[image]";
  // pieces counts blocks taken; the first stays a view and join is filled only once a second
  // arrives, so one text block costs no copy. For blocks "a", an image, "b", join becomes
  // "a\n[image]\nb".
  std::size_t pieces = 0;
  std::string_view first;
  auto take = [&](std::string_view piece) {
    if (pieces == 1) {
      join.assign(first);
    }
    if (pieces >= 1) {
      join += '\n';
      join += piece;
    } else {
      first = piece;
    }
    ++pieces;
  };
  for (auto element_result : arr) {
    od::value element;
    if (std::move(element_result).get(element)) return false;
    od::json_type type;
    if (element.type().get(type)) return false;
    // Non-object elements are skipped without ending the array.
    if (type != od::json_type::object) continue;
    od::object obj;
    if (element.get_object().get(obj)) return false;
    // The type as a plain view ("" when absent or not a string): an
    // optional here trips GCC's maybe-uninitialized analysis once the
    // field loop is inlined.
    std::string_view kind;
    std::optional<std::string_view> text;
    // An absent type leaves kind empty, so the block is neither text nor image.
    const bool read = for_each_field(obj, [&](std::string_view key, od::value v) {
      if (key_is(key, "type")) {
        const auto err = v.get_string().get(kind);
        if (err) kind = {};
        // A non-string type counts as no type; any other error means the line is not JSON.
        return !err || err == simdjson::INCORRECT_TYPE;
      }
      if (key_is(key, "text")) return read_optional_string(v, text);
      return true;
    });
    if (!read) return false;
    // A text block without a text string contributes nothing, not even an empty line.
    if (kind == "text" && text) take(*text);
    else if (kind == "image") take(kImage);
  }
  if (pieces == 0) {
    // Neither text nor images: shown as the JSON it is, as any other value.
    if (arr.reset().error()) return false;
    std::string_view raw;
    if (arr.raw_json().get(raw)) return false;
    el.content_form = ContentElement::ContentForm::other;
    el.content_raw = raw;
    return true;
  }
  el.content_form = ContentElement::ContentForm::text;
  // With several pieces, content_text views join, which the next element's read overwrites.
  el.content_text = pieces == 1 ? first : std::string_view(join);
  return true;
}

// A string content is a view of the string itself, an array goes through the block join, and
// objects, numbers, booleans and null keep their raw JSON.
bool read_content(od::value value, ContentElement& el, std::string& join) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::string) {
    std::string_view s;
    if (value.get_string().get(s)) return false;
    el.content_form = ContentElement::ContentForm::text;
    el.content_text = s;
    return true;
  }
  if (type == od::json_type::array) {
    od::array arr;
    if (value.get_array().get(arr)) return false;
    return read_content_array(arr, el, join);
  }
  std::string_view raw;
  if (!raw_value_text(value, raw)) return false;
  el.content_form = ContentElement::ContentForm::other;
  el.content_raw = raw;
  return true;
}

}  // namespace

void ContentElement::clear() {
  type.reset();
  text.reset();
  thinking.reset();
  name.reset();
  id.reset();
  tool_use_id.reset();
  input_raw.reset();
  media_type.reset();
  is_error = false;
  content_form = ContentForm::absent;
  content_text = {};
  content_raw = {};
}

// Objects and arrays give their whole raw text; a scalar's token can carry the whitespace after
// it, which is trimmed, so 42 followed by spaces before a comma gives "42".
bool raw_value_text(od::value value, std::string_view& raw) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::object) {
    od::object obj;
    if (value.get_object().get(obj)) return false;
    return !obj.raw_json().get(raw);
  }
  if (type == od::json_type::array) {
    od::array arr;
    if (value.get_array().get(arr)) return false;
    return !arr.raw_json().get(raw);
  }
  raw = value.raw_json_token();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' ||
                          raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return true;
}

bool read_content_element(od::value value, ContentElement& el, bool& is_object,
                          std::string& join) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type != od::json_type::object) {
    is_object = false;
    return true;
  }
  is_object = true;
  od::object obj;
  if (value.get_object().get(obj)) return false;
  return for_each_field(obj, [&](std::string_view key, od::value v) {
    // Switching on the key's length first limits each key to a few comparisons.
    switch (key.size()) {
      case 2:
        if (key_is(key, "id")) return read_optional_string(v, el.id);
        break;
      case 4:
        if (key_is(key, "type")) return read_optional_string(v, el.type);
        if (key_is(key, "text")) return read_optional_string(v, el.text);
        if (key_is(key, "name")) return read_optional_string(v, el.name);
        break;
      case 5:
        // input keeps its raw JSON whatever its type; a failed read fails the whole element.
        if (key_is(key, "input")) {
          std::string_view raw;
          if (!raw_value_text(v, raw)) return false;
          el.input_raw = raw;
        }
        break;
      case 6:
        // An image or document source: its media_type, never the data.
        if (key_is(key, "source")) return read_string_member(v, "media_type", el.media_type);
        break;
      case 7:
        if (key_is(key, "content")) return read_content(v, el, join);
        break;
      case 8:
        if (key_is(key, "thinking")) return read_optional_string(v, el.thinking);
        // Only a JSON true sets is_error; a string or number leaves it false, but any other read
        // error fails the element.
        if (key_is(key, "is_error")) {
          bool b = false;
          auto err = v.get_bool().get(b);
          if (err && err != simdjson::INCORRECT_TYPE) return false;
          el.is_error = !err && b;
        }
        break;
      case 11:
        if (key_is(key, "tool_use_id")) return read_optional_string(v, el.tool_use_id);
        break;
      default:
        break;
    }
    return true;
  });
}

// Absent content gives an empty string, not nullopt; nullopt can only come from
// compact_sorted_json on the other form.
std::optional<std::string> tool_result_text(const ContentElement& el) {
  switch (el.content_form) {
    case ContentElement::ContentForm::text:
      return std::string(el.content_text);
    case ContentElement::ContentForm::other:
      return compact_sorted_json(el.content_raw);
    case ContentElement::ContentForm::absent:
    default:
      return std::string();
  }
}

}  // namespace vorda
