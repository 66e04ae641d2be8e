/*
 * Prepares each embedded asset's HTTP answers once, at start-up, and picks among them per request.
 * StaticResponses::build walks kAssets and skips the paths find_static_asset refuses. For each
 * asset it builds the plain response and its tag, and compresses the bytes, keeping gzip only when
 * it is strictly smaller. Every kept form is flattened by prepare into a whole answer plus a
 * bodiless 304. find then chooses one by method, path, accepts_gzip and If-None-Match, returning a
 * pointer into the built object.
 */
#include "server/static_responses.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "assets.h"
#include "server/entity_tag.h"
#include "server/response_head.h"
#include "text_util.h"

namespace vorda {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";

// Paths are matched exactly and case-sensitively. All five page paths name two files: "/",
// "/index.html" and "/attach" serve index.html. build gives each file one entry however many paths
// name it.
constexpr std::array<StaticAsset, 15> kAssets = {{
    {"/", "index.html", kHtml, true},
    {"/index.html", "index.html", kHtml, true},
    {"/chat", "chat.html", kHtml, true},
    {"/chat.html", "chat.html", kHtml, true},
    {"/attach", "index.html", kHtml, true},
    {"/vorda.css", "vorda.css", "text/css; charset=utf-8", false},
    {"/icon.svg", "icon.svg", "image/svg+xml", false},
    {"/turns.js", "turns.js", kScript, false},
    {"/chat.js", "chat.js", kScript, false},
    {"/kit.js", "kit.js", kScript, false},
    {"/manage.js", "manage.js", kScript, false},
    {"/marked.min.js", "marked.min.js", kScript, false},
    {"/purify.min.js", "purify.min.js", kScript, false},
    {"/highlight.min.js", "highlight.min.js", kScript, false},
    {"/turns.css", "turns.css", "text/css; charset=utf-8", false},
}};

// The revalidation policy of every asset: keep it, but ask before each
// use, so a new build is picked up at once and an unchanged asset costs a
// 304 without a body.
constexpr std::string_view kCacheControl = "no-cache";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The q value of one Accept-Encoding member ("gzip;q=0.5"): 1 when absent,
// 0 for anything unreadable, so a garbled weight never enables a coding.
double quality(std::string_view params) {
  // Walks the ';'-separated parameters, skipping any without '=' or not named q in any case; the
  // first q parameter decides the result.
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    std::string_view param = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view()
                                            : params.substr(semi + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!iequals(trim(param.substr(0, eq)), "q")) continue;
    std::string_view value = trim(param.substr(eq + 1));
    // RFC 9110 weights: "0", "1", "0.xxx" or "1.000".
    if (value.empty() || value.size() > 5) return 0;
    if (value[0] != '0' && value[0] != '1') return 0;
    if (value.size() > 1 && value[1] != '.') return 0;
    // Worked example: "0.5" starts q at 0, and the digit 5 adds 5 * 0.1, giving 0.5; "1.000" gives
    // 1. "1.5" passes the shape checks but sums to 1.5, which the final check turns into 0.
    double q = value[0] == '1' ? 1 : 0;
    double scale = 0.1;
    // Starting at index 2 skips the leading digit and the dot; min keeps substr inside a bare "0"
    // or "1", whose loop is then empty.
    for (char c : value.substr(std::min<std::size_t>(2, value.size()))) {
      if (c < '0' || c > '9') return 0;
      q += (c - '0') * scale;
      scale /= 10;
    }
    return q > 1 ? 0 : q;
  }
  return 1;
}

PreparedAnswer prepare(const HttpResponse& response) {
  PreparedAnswer out;
  // Kept alive over HTTP/1.1: the case served in one write. Any other
  // connection state adds its Connection line between lines() and the body.
  const ResponseHead head = format_response_head(response, 11, true);
  // The head text ends with the blank line's "\r\n"; dropping those two bytes makes lines_size
  // cover only the status and header lines, so head() and body() split at lines_size + 2.
  out.lines_size = head.text.size() - 2;
  out.bytes.reserve(head.text.size() + response.payload_size());
  out.bytes = head.text;
  if (head.has_body) out.bytes += response.payload();
  return out;
}

// The 304 carries the form's own tag and the cache policy, plus Vary and the frame headers copied
// from that form's full answer. Content-Type and the body are not carried.
HttpResponse not_modified_for(const HttpResponse& full, const std::string& tag) {
  HttpResponse response;
  response.status = 304;
  // The validator and the headers a cache updates from a 304.
  response.headers.emplace_back("ETag", tag);
  response.headers.emplace_back("Cache-Control", std::string(kCacheControl));
  for (const auto& [name, value] : full.headers) {
    if (name == "Vary" || name == "Content-Security-Policy" ||
        name == "X-Frame-Options") {
      response.headers.emplace_back(name, value);
    }
  }
  return response;
}

}  // namespace

const StaticAsset* find_static_asset(std::string_view path, bool lan) {
  for (const StaticAsset& asset : kAssets) {
    if (asset.path != path) continue;
    if (asset.path == "/attach" && !lan) return nullptr;
    return &asset;
  }
  return nullptr;
}

std::string static_entity_tag(const StaticAsset& asset,
                              const FramePolicy& frames) {
  // A page's tag also stands for the frame policy it is sent with, so a
  // daemon restarted with other frame ancestors never revalidates old
  // headers with a 304.
  std::string key(embedded_asset(asset.asset));
  // The key is the asset bytes, a newline and the content type, plus, for pages only, the CSP and
  // X-Frame-Options values after their own newlines. The same bytes under another type or page
  // policy therefore get another tag.
  key += '\n';
  key += asset.content_type;
  if (asset.page) {
    key += '\n';
    key += frames.content_security_policy;
    key += '\n';
    key += frames.x_frame_options;
  }
  if (auto tag = content_entity_tag(key)) return *tag;
  // No digest available: a tag from the size alone would let two builds
  // share one; the length and a fixed mark at least never match a real tag.
  return "\"untagged-" + std::to_string(key.size()) + "\"";
}

// Headers come in a fixed order: type, cache policy, tag, then the page-only frame headers; an
// empty X-Frame-Options adds no header. The bytes go in through borrowed, leaving body empty for
// build's gzip copy to fill.
HttpResponse static_response(const StaticAsset& asset,
                             const FramePolicy& frames) {
  HttpResponse response;
  response.headers = {
      {"Content-Type", std::string(asset.content_type)},
      {"Cache-Control", std::string(kCacheControl)},
      {"ETag", static_entity_tag(asset, frames)},
  };
  if (asset.page) {
    response.headers.emplace_back("Content-Security-Policy",
                                  frames.content_security_policy);
    if (!frames.x_frame_options.empty()) {
      response.headers.emplace_back("X-Frame-Options", frames.x_frame_options);
    }
  }
  response.borrowed = {embedded_asset(asset.asset)};
  return response;
}

// A missing or empty header refuses gzip. gzip stays unset until a gzip or x-gzip member appears;
// any such member with q > 0 sets it true, and a set value overrides the "*" result. Trace
// "gzip;q=0, *": gzip becomes false and star true, so false is returned. "br, *;q=0.1" leaves gzip
// unset, so star's true is returned.
bool accepts_gzip(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return false;
  std::optional<bool> gzip;
  bool star = false;
  std::string_view rest = *accept_encoding;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view member = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view()
                                           : rest.substr(comma + 1);
    const std::size_t semi = member.find(';');
    std::string_view coding = trim(member.substr(0, semi));
    const double q = semi == std::string_view::npos
                         ? 1
                         : quality(member.substr(semi + 1));
    if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) {
      gzip = gzip.value_or(false) || q > 0;
    } else if (coding == "*") {
      star = star || q > 0;
    }
  }
  return gzip.value_or(star);
}

// One deflate call does all the work: deflateBound sizes the output for the whole input, so
// Z_FINISH can end the stream at once, and any result other than Z_STREAM_END gives nothing.
// total_out is read before deflateEnd.
std::optional<std::string> gzip_compress(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper rather than a zlib one.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

// built_assets runs parallel to entries_: the name at index i is the file entries_[i] serves,
// because both are appended together at the end of a pass. A later path naming a known file only
// adds a Path carrying that index.
std::shared_ptr<const StaticResponses> StaticResponses::build(
    const FramePolicy& frames, bool lan) {
  auto built = std::make_shared<StaticResponses>();
  // Paths naming the same asset share one entry.
  std::vector<std::string_view> built_assets;
  for (const StaticAsset& asset : kAssets) {
    if (find_static_asset(asset.path, lan) == nullptr) continue;
    auto known = std::find(built_assets.begin(), built_assets.end(),
                           asset.asset);
    if (known != built_assets.end()) {
      built->paths_.push_back(
          {asset.path,
           static_cast<std::size_t>(known - built_assets.begin())});
      continue;
    }
    Entry entry;
    HttpResponse plain = static_response(asset, frames);
    entry.plain_tag = static_entity_tag(asset, frames);
    const std::string_view bytes = embedded_asset(asset.asset);
    std::optional<std::string> packed = gzip_compress(bytes);
    // When gzip is not kept, neither plain answer carries Vary, and find never reads
    // Accept-Encoding for this entry.
    entry.has_gzip = packed && packed->size() < bytes.size();
    if (entry.has_gzip) {
      // Either form may be sent, so caches must key on the coding.
      plain.headers.emplace_back("Vary", "Accept-Encoding");
      HttpResponse gzip = plain;
      entry.gzip_tag = entry.plain_tag;
      // Inserts before the closing quote, so a plain tag "\"abc\"" becomes "\"abc-gz\"" and the
      // two forms never share a tag.
      entry.gzip_tag.insert(entry.gzip_tag.size() - 1, "-gz");
      for (auto& [name, value] : gzip.headers) {
        if (name == "ETag") value = entry.gzip_tag;
      }
      gzip.headers.emplace_back("Content-Encoding", "gzip");
      gzip.borrowed.clear();
      gzip.body = std::move(*packed);
      entry.gzip = prepare(gzip);
      entry.gzip_not_modified = prepare(not_modified_for(gzip, entry.gzip_tag));
    }
    // Prepared only here, after Vary may have been added above, so the plain pair matches the gzip
    // pair on that header.
    entry.plain = prepare(plain);
    entry.plain_not_modified =
        prepare(not_modified_for(plain, entry.plain_tag));
    built->paths_.push_back({asset.path, built->entries_.size()});
    built->entries_.push_back(std::move(entry));
    built_assets.push_back(asset.asset);
  }
  return built;
}

// Method and path are compared exactly, and HEAD gets the same answer as GET. request.path()
// leaves out the query, so "/vorda.css?v=3" still matches.
const PreparedAnswer* StaticResponses::find(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD") return nullptr;
  const std::string_view path = request.path();
  for (const Path& known : paths_) {
    if (known.path != path) continue;
    const Entry& entry = entries_[known.entry];
    // If-None-Match is checked only against the chosen form's tag, so a plain tag sent with gzip
    // accepted still gets a full gzip 200.
    const bool gzip = entry.has_gzip &&
                      accepts_gzip(request.header("Accept-Encoding"));
    const std::string& tag = gzip ? entry.gzip_tag : entry.plain_tag;
    if (if_none_match_hits(request.header("If-None-Match"), tag)) {
      return gzip ? &entry.gzip_not_modified : &entry.plain_not_modified;
    }
    return gzip ? &entry.gzip : &entry.plain;
  }
  return nullptr;
}

}  // namespace vorda
