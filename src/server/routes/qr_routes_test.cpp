/*
 * Tests the QR endpoint and its sizing. qr_module_size is checked against worked pixel widths.
 * handle_qr's SVG is checked square by square against a symbol that qrcodegen encodes from the
 * same text. The 400 cases for absent or undecodable data and the 500 for oversize data are
 * covered. The attach page must be refused without LAN and otherwise serve the embedded
 * index.html.
 */
#include <regex>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include "assets.h"
#include "server/routes/handlers.h"
#include "server/routes/qr_svg.h"

namespace vorda {
namespace {

// Returns the first header with that name, or "" so that a missing header compares unequal.
std::string header(const HttpResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

TEST(QrModuleSize, FromModuleCount) {
  // 21 modules plus 8 quiet-zone modules is 29; ceil(220/29) is 8.
  EXPECT_EQ(qr_module_size(21), 8);   // 29 modules, 232 px
  // ceil(220/185) is 2.
  EXPECT_EQ(qr_module_size(177), 2);  // 185 modules, 370 px
  // ceil(220/33) is 7, and 7 × 33 = 231 is the first multiple reaching 220.
  EXPECT_EQ(qr_module_size(25), 7);   // 33 modules: 231 px
  // 308 padded modules already exceed 220, so the ceiling is 1 pixel.
  EXPECT_EQ(qr_module_size(300), 1);
}

TEST(HandleQr, SvgLayoutMatchesTheSymbol) {
  // The data is percent-encoded, so this also checks that the value is decoded before encoding.
  HttpResponse r = handle_qr("/api/qr?data=https%3A%2F%2Fclaude.ai%2Fcode%2Fsession_abc");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Type", "image/svg+xml"}, {"Cache-Control", "no-cache"}}));
  auto code = qrcodegen::QrCode::encodeText("https://claude.ai/code/session_abc",
                                            qrcodegen::QrCode::Ecc::MEDIUM);
  int n = code.getSize();
  int s = qr_module_size(n);
  // Restates kQrQuietZone, 4 modules on each side, as the literal 8.
  int side = (n + 8) * s;
  std::string prefix =
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "version=\"1.1\" width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) +
      "\" viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) +
      "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + std::to_string(side) +
      "\" height=\"" + std::to_string(side) + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  ASSERT_EQ(r.body.substr(0, prefix.size()), prefix);
  EXPECT_EQ(r.body.substr(r.body.size() - 9), "\"/></svg>");
  // Every dark module is one s-by-s square at its place inside the quiet zone.
  std::regex square("M(\\d+) (\\d+)h(\\d+)v(\\d+)h-(\\d+)z");
  std::string d = r.body.substr(prefix.size(), r.body.size() - prefix.size() - 9);
  int squares = 0, dark = 0;
  for (auto it = std::sregex_iterator(d.begin(), d.end(), square); it != std::sregex_iterator(); ++it) {
    // Each square's origin divided by s, minus the 4-module quiet zone, gives its module
    // coordinates; the horizontal run must equal s.
    int x = std::stoi((*it)[1]) / s - 4, y = std::stoi((*it)[2]) / s - 4;
    EXPECT_EQ(std::stoi((*it)[3]), s);
    EXPECT_TRUE(code.getModule(x, y)) << x << "," << y;
    ++squares;
  }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) dark += code.getModule(x, y) ? 1 : 0;
  // Together with the per-square check, equal counts mean the path has exactly as many squares as
  // the symbol has dark modules.
  EXPECT_EQ(squares, dark);
}

TEST(HandleQr, Errors) {
  // "%FF" decodes to invalid UTF-8 and so to empty text. "dat%61" is not decoded as a key. A bare
  // "data" has no '='. Each ends in the same missing-data message.
  for (std::string url : {"/api/qr", "/api/qr?data=", "/api/qr?data", "/api/qr?data=%FF",
                          "/api/qr?dat%61=x"}) {
    SCOPED_TRACE(url);
    HttpResponse r = handle_qr(url);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"missing ?data=<url>"})");
  }
  // 3000 '~' bytes exceed version 40 at level M, so encoding throws data_too_long and the response
  // is a 500.
  HttpResponse big = handle_qr("/api/qr?data=" + std::string(3000, '\x7e'));
  EXPECT_EQ(big.status, 500);
  EXPECT_EQ(big.body, R"({"error":"data too long"})");
}

TEST(HandleAttachPage, LanOnly) {
  HttpResponse off = handle_attach_page(DaemonSettings{8773, false, {}});
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, R"({"error":"lan disabled; start with --lan"})");
  HttpResponse on = handle_attach_page(DaemonSettings{8773, true, {}});
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(header(on, "Content-Type"), "text/html; charset=utf-8");
  // With LAN on, the body equals the embedded index.html, the same answer as the "/" route.
  EXPECT_EQ(on.payload(), embedded_asset("index.html"));
}

}  // namespace
}  // namespace vorda
