/*
 * Turns text into an SVG QR image. qr_module_size picks whole pixels per module so that the symbol
 * plus its quiet zone reaches kQrMinImageSide. qr_svg encodes at level M, draws a white background
 * square, then adds one black path with a closed square per dark module, offset by the quiet zone.
 * Encoding exceptions become Error results.
 */
#include "server/routes/qr_svg.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

namespace vorda {

int qr_module_size(int modules) {
  int with_quiet = modules + 2 * kQrQuietZone;
  // Ceiling division of the minimum side by the padded module count: 25 modules pad to 33, and
  // (220 + 32) / 33 gives 7.
  return std::max(1, (kQrMinImageSide + with_quiet - 1) / with_quiet);
}

Result<std::string> qr_svg(const std::string& text) {
  std::optional<qrcodegen::QrCode> code;
  try {
    // encodeText takes a C string, so only the text up to any embedded NUL byte is encoded.
    code.emplace(qrcodegen::QrCode::encodeText(text.c_str(),
                                               qrcodegen::QrCode::Ecc::MEDIUM));
  } catch (const qrcodegen::data_too_long&) {
    return Error("data too long");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  const int n = code->getSize();
  const int s = qr_module_size(n);
  // For example, n = 21 and s = 8 give (21 + 8) × 8 = 232 pixels.
  const int side = (n + 2 * kQrQuietZone) * s;
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
      "width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
      "<path fill=\"#000\" d=\"",
      side);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!code->getModule(x, y)) continue;
      // Each square moves to its top-left corner, then goes right, down and left by s and closes;
      // module (0,0) with s = 8 gives "M32 32h8v8h-8z".
      svg += fmt::format("M{} {}h{}v{}h-{}z", (x + kQrQuietZone) * s,
                         (y + kQrQuietZone) * s, s, s, s);
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace vorda
