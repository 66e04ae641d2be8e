// Images pasted into the chat page, stored as private files that the prompt
// can then mention by path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

// "/tmp/vorda-rc-uploads-{uid}": one directory per user, so another local
// user who makes the shared name first cannot block this user's uploads.
std::string upload_dir();
// `preferred` when it is, or can be made, a private directory of this user
// (see store_upload); otherwise, since the name in /tmp can be taken ahead
// of time, a new private directory "{preferred}-XXXXXX" made by mkdtemp.
Result<std::string> choose_upload_dir(const std::string& preferred);
// choose_upload_dir(upload_dir()), the choice kept for the process's life
// while the directory stays private.
Result<std::string> current_upload_dir();
// Decoded bytes; a file of exactly this size is accepted.
inline constexpr std::size_t kMaxUploadBytes = 8388608;

// Checks standard base64 (RFC 4648 alphabet, '=' padding required) without
// decoding. Anything outside the alphabet, including white space or a
// "data:…;base64," prefix, fails with the offending byte and offset, e.g.
// "Invalid symbol 58, offset 4.". On success gives the decoded length.
Result<std::size_t> validate_base64(std::string_view text);
// Strict decode; the error message is that of validate_base64.
Result<std::string> decode_base64(std::string_view text);

// The extension becomes part of a file name: 1 to 16 ASCII letters or digits.
bool is_safe_upload_ext(std::string_view ext);

// "{secs}-{id}.{ext}": Unix seconds and 12 characters of [0-9a-z] drawn from
// the clock.
std::string make_upload_file_name(std::string_view ext);

// Creates `dir` (0700, parents as needed; an existing one must be a directory
// of this user and is narrowed to 0700) and writes `content` to a new 0600
// file named by make_upload_file_name. Gives the full path. Errors read
// "mkdir: {os message}" or "write: {os message}".
Result<std::string> store_upload(std::string_view dir, std::string_view ext,
                                 std::string_view content);

}  // namespace vorda
