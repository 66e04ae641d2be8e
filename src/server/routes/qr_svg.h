// QR codes rendered as SVG for phone cameras: level M, a 4-module quiet
// zone, and square modules of whole pixels making the image at least 220
// pixels wide.
#pragma once

#include <string>

#include "error.h"

namespace vorda {

inline constexpr int kQrQuietZone = 4;
inline constexpr int kQrMinImageSide = 220;

// Pixels per module for a symbol of `modules` per side.
int qr_module_size(int modules);

// The SVG document of the QR symbol of `text`; "data too long" when it does
// not fit in version 40.
Result<std::string> qr_svg(const std::string& text);

}  // namespace vorda
