// Small text helpers shared across modules.
#pragma once

#include <string>
#include <string_view>

namespace vorda {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string_view trim(std::string_view text);

}  // namespace vorda
