/*
 * Cuts the query out of a request target and decodes its values. query_of takes the query text,
 * and query_param walks its '&'-separated pieces. The value of the last matching key goes through
 * decode_query_value, which turns escapes (via hex_byte) and '+' into bytes, then returns empty
 * text when the result is not valid UTF-8. Every function is stateless.
 */
#include "server/routes/query_string.h"

#include "text_util.h"

namespace vorda {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte two characters spell in hexadecimal; a leading '+' before a
// single digit is accepted, as integer parsers with an optional sign do.
std::optional<unsigned char> hex_byte(char a, char b) {
  // The second digit is checked first, so a '+' counts only before a valid hex digit; for example
  // "%+A" gives byte 10.
  int lo = hex_digit(b);
  if (lo < 0) return std::nullopt;
  if (a == '+') return static_cast<unsigned char>(lo);
  int hi = hex_digit(a);
  if (hi < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

}  // namespace

std::string decode_query_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Both digits must exist, so a trailing "%4" or a lone "%" is copied literally.
    if (c == '%' && i + 2 < raw.size()) {
      if (auto byte = hex_byte(raw[i + 1], raw[i + 2])) {
        out += static_cast<char>(*byte);
        i += 2;
        continue;
      }
      // A failed escape emits only the '%' and then rescans the following characters, so "%%41"
      // gives "%A".
      out += '%';
    } else if (c == '+') {
      // Only a bare '+' becomes a space; "%2B" yields a literal '+'.
      out += ' ';
    } else {
      out += c;
    }
  }
  // Validity is judged on the whole decoded value: "%C3%A9" passes, while a lone "%FF" returns "".
  if (!is_valid_utf8(out)) return {};
  return out;
}

std::string_view query_of(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  // A second '?' ends the query, so "?data=a?b" leaves "data=a".
  return rest.substr(0, rest.find('?'));
}

std::optional<std::string> query_param(std::string_view url,
                                       std::string_view key) {
  std::string_view query = query_of(url);
  std::optional<std::string> value;
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    // Keys are compared undecoded, and a piece without '=' is skipped. A later match overwrites an
    // earlier one, so the last value wins.
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      value = decode_query_value(piece.substr(eq + 1));
    }
    // An absent or empty query is one empty piece with no '=', so the result stays nullopt.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return value;
}

}  // namespace vorda
