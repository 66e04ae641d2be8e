// A QR code drawn with Unicode half blocks, two module rows per text line,
// for scanning a URL straight off the terminal.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

// Error correction level M, a quiet zone of 4 modules. Light modules are
// drawn as ink ("█", "▀", "▄"), dark ones as blanks, which suits the usual
// light-on-dark terminal; with `colour` each line is also painted white on
// black so the code scans on light themes too. Every line ends in "\n".
Result<std::string> render_terminal_qr(std::string_view text, bool colour);

}  // namespace vorda
