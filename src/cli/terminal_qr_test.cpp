/*
 * Checks the drawing by parsing it back into module rows and comparing them with a separately
 * encoded code. It also checks the colour escapes on every line and that oversized text fails.
 */
#include "cli/terminal_qr.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

namespace vorda {
namespace {

// Turns the drawing back into rows of light (true) / dark (false) modules.
std::vector<std::vector<bool>> read_back(const std::string& drawing) {
  std::vector<std::vector<bool>> rows;
  std::size_t pos = 0;
  while (pos < drawing.size()) {
    std::size_t end = drawing.find('\n', pos);
    std::string line = drawing.substr(pos, end - pos);
    pos = end + 1;
    std::vector<bool> top, bottom;
    // A space is one byte and every half-block glyph three UTF-8 bytes, so the index steps by 1 or
    // 3. Each text line yields a top and a bottom row.
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        top.push_back(false);
        bottom.push_back(false);
        i += 1;
        continue;
      }
      std::string glyph = line.substr(i, 3);
      i += 3;
      top.push_back(glyph == "\u2588" || glyph == "\u2580");
      bottom.push_back(glyph == "\u2588" || glyph == "\u2584");
      EXPECT_TRUE(glyph == "\u2588" || glyph == "\u2580" || glyph == "\u2584")
          << "unexpected glyph";
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

TEST(TerminalQr, ModulesMatchLevelMCodeWithQuietZone) {
  const std::string url = "https://claude.ai/code/session_01AbCdEf";
  auto drawn = render_terminal_qr(url, false);
  ASSERT_TRUE(drawn.ok()) << drawn.error().message;

  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  QrCode expected = QrCode::encodeSegments(
      QrSegment::makeSegments(url.c_str()), QrCode::Ecc::MEDIUM, 1, 40, -1,
      false);
  const int side = expected.getSize() + 8;

  auto rows = read_back(*drawn);
  // For an odd side the drawing has (side + 1) / 2 lines, hence side + 1 parsed rows, the last
  // being the filler half.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(side + 1));  // odd side
  for (int y = 0; y < side; ++y) {
    ASSERT_EQ(rows[y].size(), static_cast<std::size_t>(side)) << "row " << y;
    for (int x = 0; x < side; ++x) {
      // The quiet zone is 4 modules on each side, so drawn column x maps to symbol column x − 4,
      // and the out-of-range reads there are light.
      bool dark = expected.getModule(x - 4, y - 4);
      ASSERT_EQ(rows[y][x], !dark) << "module " << x << "," << y;
    }
  }
  // The filler half below the last row stays blank.
  for (bool cell : rows[side]) EXPECT_FALSE(cell);
}

TEST(TerminalQr, ColourWrapsEveryLine) {
  auto drawn = render_terminal_qr("https://claude.ai/x", true);
  ASSERT_TRUE(drawn.ok());
  std::size_t pos = 0;
  int lines = 0;
  while (pos < drawn->size()) {
    std::size_t end = drawn->find('\n', pos);
    std::string line = drawn->substr(pos, end - pos);
    EXPECT_TRUE(line.starts_with("\x1b[97;40m")) << line;
    EXPECT_TRUE(line.ends_with("\x1b[0m")) << line;
    pos = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 10);
}

TEST(TerminalQr, TooLongTextIsAnError) {
  // 8000 bytes exceeds what even the largest QR version holds, so encoding throws and the renderer
  // wraps the failure.
  auto drawn = render_terminal_qr(std::string(8000, 'x'), false);
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error().message, "draw QR code");
  EXPECT_FALSE(drawn.error().causes.empty());
}

}  // namespace
}  // namespace vorda
