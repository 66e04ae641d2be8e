// The elements of a message's content array, read with simdjson On-Demand
// in one pass over the line: what the conversation reader turns into
// blocks and what the tool-output lookup searches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace vorda {

// One element of message.content. Views point into the line or into the
// parser's string buffer and live as long as the document, except
// `content_text`, which may point into the caller's join buffer and lives
// until the next element is read.
struct ContentElement {
  // How a tool_result's `content` was given.
  enum class ContentForm {
    absent,
    text,   // a string, or an array of text and image blocks: content_text
    other,  // any other JSON value: content_raw holds its text
  };

  std::optional<std::string_view> type;
  std::optional<std::string_view> text;
  std::optional<std::string_view> thinking;
  std::optional<std::string_view> name;
  std::optional<std::string_view> id;
  std::optional<std::string_view> tool_use_id;
  std::optional<std::string_view> input_raw;
  std::optional<std::string_view> media_type;  // source.media_type
  bool is_error = false;
  ContentForm content_form = ContentForm::absent;
  std::string_view content_text;
  std::string_view content_raw;

  // Cheaper than assigning a fresh value, which clears all of the storage.
  void clear();
};

// Reads one element of a content array. `is_object` tells whether it was an
// object (other values are ignored). An array `content` is the text of its
// text blocks joined by line feeds, with "[image]" for each image block;
// an array holding neither counts as another JSON value. `join` is the
// buffer for joining several text blocks. False when the line turns out
// not to be JSON.
bool read_content_element(simdjson::ondemand::value value, ContentElement& el,
                          bool& is_object, std::string& join);

// The raw JSON text of the value (whole object or array, or the token of a
// scalar), which consumes it. False when it cannot be read.
bool raw_value_text(simdjson::ondemand::value value, std::string_view& raw);

// The text of a tool result as it is shown and fetched: content_text,
// the compact sorted JSON of another value, or empty without content.
// nullopt when another value is not well-formed JSON.
std::optional<std::string> tool_result_text(const ContentElement& el);

}  // namespace vorda
