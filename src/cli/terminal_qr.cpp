/*
 * Encodes the text as a QR symbol at error correction level M, allowing any version and an
 * automatically chosen mask. It then draws the symbol two module rows per terminal line using
 * half-block glyphs, inverted so that light modules are ink. Encoding failures, such as text too
 * long for any version, are caught and returned as an error.
 */
#include "cli/terminal_qr.h"

#include <exception>
#include <string>

#include <qrcodegen/qrcodegen.hpp>

namespace vorda {
namespace {

constexpr int kQuietZone = 4;

}  // namespace

Result<std::string> render_terminal_qr(std::string_view text, bool colour) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    std::string owned(text);
    QrCode code = QrCode::encodeSegments(QrSegment::makeSegments(owned.c_str()),
                                         QrCode::Ecc::MEDIUM,
                                         QrCode::MIN_VERSION,
                                         QrCode::MAX_VERSION, -1,
                                         /*boostEcl=*/false);
    // Version 1 is 21 modules, so side is 29. An odd side leaves the last line's lower half at y =
    // 29, beyond the symbol.
    const int side = code.getSize() + 2 * kQuietZone;
    // Outside the symbol (quiet zone, and the missing row under an odd last
    // row) counts as light, except below the last row, which stays blank.
    auto light = [&](int x, int y) {
      if (y >= side) return false;
      // qrcodegen's getModule answers false (light) for coordinates outside the symbol, which is
      // what paints the quiet zone.
      return !code.getModule(x - kQuietZone, y - kQuietZone);
    };
    std::string out;
    for (int y = 0; y < side; y += 2) {
      if (colour) out += "\x1b[97;40m";
      for (int x = 0; x < side; ++x) {
        bool top = light(x, y);
        bool bottom = light(x, y + 1);
        if (top && bottom) {
          out += "\u2588";
        } else if (top) {
          out += "\u2580";
        } else if (bottom) {
          out += "\u2584";
        } else {
          out += ' ';
        }
      }
      if (colour) out += "\x1b[0m";
      out += '\n';
    }
    return out;
  } catch (const std::exception& e) {
    return Error::wrap("draw QR code", Error(e.what()));
  }
}

}  // namespace vorda
