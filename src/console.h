// The terminal commands' status lines and the process-level error report.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

// "OK: {text}" on standard output.
void print_ok(std::string_view text);
// "ERROR: {text}" on standard error.
void print_error(std::string_view text);
// "Hint: {text}" on standard error.
void print_hint(std::string_view text);

// True when `stream` is a terminal and NO_COLOR is not set.
bool colour_enabled(std::FILE* stream);

// The "Error: …" report with its "Caused by:" section, final newline included.
std::string format_error_report(const Error& error);

}  // namespace vorda
