// The addresses at which a browser in the user's workspace reaches the
// daemon's two pages: through the container's web proxy when
// VSCODE_PROXY_URI is set, on the loopback address otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorda {

// VSCODE_PROXY_URI when it is set and valid UTF-8; its "{{port}}" marks
// where the local port goes.
std::optional<std::string> proxy_uri_template();

// True when the template keeps "{{port}}" out of its host ("https://host/
// proxy/{{port}}/"): every proxied port is then one and the same origin.
bool proxy_uri_is_path_based(std::string_view proxy_template);

// The management page: the proxy template with every "{{port}}" replaced,
// or "http://127.0.0.1:{port}/".
std::string management_page_url(std::uint16_t port);
std::string management_page_url(std::uint16_t port,
                                const std::optional<std::string>& proxy);

// The chat page of one tmux session. `_v` carries the current Unix time in
// milliseconds so that a refreshed tab never shows a cached page.
std::string chat_page_url(std::uint16_t port, const std::string& tmux_name);
std::string chat_page_url(std::uint16_t port, const std::string& tmux_name,
                          const std::optional<std::string>& proxy,
                          std::int64_t unix_millis);

// Every byte outside A-Z, a-z, 0-9 and "-._~" as %XX (upper-case hex).
std::string percent_encode_query_value(std::string_view text);

}  // namespace vorda
