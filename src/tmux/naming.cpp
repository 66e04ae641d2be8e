/*
 * Builds tmux session names shaped repo-slug-MMDD-hex. slugify_label reduces a label to lowercase
 * ASCII letters and digits joined by single dashes, and repo_name takes the middle dash pieces of
 * the host in VSCODE_PROXY_URI. make_tmux_name_at joins repo, slug, month-day and a 4-hex-digit
 * SHA-256 prefix of a seed that adds the clock's sub-second part.
 */
#include "tmux/naming.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "digest.h"
#include "text_util.h"

namespace vorda {
namespace {

// The cap is applied after separator runs collapse; a cut that ends on a dash loses it, so a cut
// slug can be 31 bytes.
constexpr std::size_t kMaxSlugBytes = 32;

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void drop_trailing_dash(std::string& slug) {
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
}

// The pieces of the host between the first and the last dash, if any.
std::string middle_of_host(std::string_view host) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = host.find('-', start);
    if (dash == std::string_view::npos) {
      pieces.push_back(host.substr(start));
      break;
    }
    pieces.push_back(host.substr(start, dash - start));
    start = dash + 1;
  }
  // One piece means no dash and two mean a single dash; neither leaves a middle, so "a-b" gets the
  // fallback.
  if (pieces.size() <= 2) return "vorda";
  std::string joined;
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (i > 1) joined += '-';
    joined += pieces[i];
  }
  return joined;
}

std::string sha256_prefix_hex(std::string_view text, std::size_t bytes) {
  std::string hex = sha256_hex(text);
  // Only empty when OpenSSL itself is broken; a zero digest part still
  // yields a usable name.
  if (hex.empty()) return std::string(bytes * 2, '0');
  return hex.substr(0, bytes * 2);
}

}  // namespace

std::string slugify_label(std::string_view label) {
  std::string slug;
  // Every byte of a non-ASCII character is >= 0x80 and so acts as a
  // separator; a multi-byte character therefore behaves like one separator.
  for (char raw : label) {
    auto c = static_cast<unsigned char>(raw);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (is_ascii_alnum(c)) {
      slug += static_cast<char>(c);
    } else if (!slug.empty() && slug.back() != '-') {
      // A dash goes in only after a kept character and never after another dash, so leading
      // separators vanish and any run of them becomes one dash.
      slug += '-';
    }
  }
  drop_trailing_dash(slug);
  // 31 'b's plus " more" become 36 bytes ending "b-more"; the cut at 32 ends on the dash, which
  // then goes.
  if (slug.size() > kMaxSlugBytes) {
    slug.resize(kMaxSlugBytes);
    drop_trailing_dash(slug);
  }
  if (slug.empty()) slug = "session";
  return slug;
}

std::string repo_name() {
  const char* raw = std::getenv("VSCODE_PROXY_URI");
  if (raw == nullptr || !is_valid_utf8(raw)) return "vorda";
  std::string_view uri(raw);
  if (uri.starts_with("https://")) {
    uri.remove_prefix(8);
  } else if (uri.starts_with("http://")) {
    uri.remove_prefix(7);
  }
  if (uri.size() >= 6 && uri.starts_with("coder.")) uri.remove_prefix(6);
  std::size_t dot = uri.find('.');
  if (dot != std::string_view::npos) uri = uri.substr(0, dot);
  return middle_of_host(uri);
}

TmuxName make_tmux_name(std::string_view repo, std::string_view label) {
  return make_tmux_name_at(repo, label, Timestamp::now());
}

TmuxName make_tmux_name_at(std::string_view repo, std::string_view label,
                           const Timestamp& now) {
  using namespace std::chrono;
  std::string slug = slugify_label(label);
  auto day = floor<days>(now.time);
  year_month_day date{day};
  std::string mmdd = fmt::format("{:02}{:02}", unsigned(date.month()),
                                 unsigned(date.day()));
  // The time point minus its whole seconds, counted in its own tick unit; a reading on an exact
  // second gives 0.
  long long nanos = (now.time - floor<seconds>(now.time)).count();
  // The sub-second count enters only the seed, so the 4 hex digits are its only trace in the name.
  std::string seed = fmt::format("{}-{}-{}-{}", repo, slug, mmdd, nanos);
  std::string name =
      fmt::format("{}-{}-{}-{}", repo, slug, mmdd, sha256_prefix_hex(seed, 2));
  return TmuxName{std::move(name), std::move(slug)};
}

}  // namespace vorda
