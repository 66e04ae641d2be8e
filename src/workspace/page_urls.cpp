/*
 * Builds the URLs at which a browser reaches the daemon's management and chat pages. When
 * VSCODE_PROXY_URI holds valid UTF-8 it serves as a template whose "{{port}}" markers take the
 * local port; otherwise the page is addressed on 127.0.0.1. The overloads without a proxy argument
 * read the environment on every call, and the chat overload also reads the clock, while the
 * explicit overloads are pure and can be tested with fixed inputs.
 */
#include "workspace/page_urls.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "text_util.h"

namespace vorda {
namespace {

std::string replace_port_marker(std::string text, std::uint16_t port) {
  static constexpr std::string_view kMarker = "{{port}}";
  const std::string port_text = std::to_string(port);
  std::string out;
  size_t start = 0;
  // Each search resumes just past the marker it replaced, so a port text is never searched again.
  // For example, "a{{port}}b{{port}}" with port 8773 gives "a8773b8773". A partial marker such as
  // "{{port" is copied unchanged.
  while (true) {
    size_t at = text.find(kMarker, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += port_text;
    start = at + kMarker.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

std::int64_t now_unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::string> proxy_uri_template() {
  const char* value = std::getenv("VSCODE_PROXY_URI");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool proxy_uri_is_path_based(std::string_view proxy_template) {
  auto scheme_end = proxy_template.find("://");
  std::string_view rest = scheme_end == std::string_view::npos
                              ? proxy_template
                              : proxy_template.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return authority.find("{{port}}") == std::string_view::npos;
}

std::string percent_encode_query_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The cast to unsigned keeps bytes of 0x80 and above at two hex digits, so 0xFF becomes "%FF"
    // rather than a sign-extended value. The reserve is only a lower bound, because every escaped
    // byte grows to three characters.
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string management_page_url(std::uint16_t port,
                                const std::optional<std::string>& proxy) {
  if (proxy) return replace_port_marker(*proxy, port);
  return fmt::format("http://127.0.0.1:{}/", port);
}

std::string management_page_url(std::uint16_t port) {
  return management_page_url(port, proxy_uri_template());
}

std::string chat_page_url(std::uint16_t port, const std::string& tmux_name,
                          const std::optional<std::string>& proxy,
                          std::int64_t unix_millis) {
  const std::string query =
      fmt::format("/chat?session={}&_v={}",
                  percent_encode_query_value(tmux_name), unix_millis);
  if (proxy) {
    std::string base = replace_port_marker(*proxy, port);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + query;
  }
  return fmt::format("http://127.0.0.1:{}{}", port, query);
}

std::string chat_page_url(std::uint16_t port, const std::string& tmux_name) {
  return chat_page_url(port, tmux_name, proxy_uri_template(),
                       now_unix_millis());
}

}  // namespace vorda
