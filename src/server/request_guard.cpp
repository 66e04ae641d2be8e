#include "server/request_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "text_util.h"

namespace vorda {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// IP addresses in one canonical text form, so "::1" and "0:0::1" compare
// equal; names stay as they are.
std::string canonical_host(const std::string& host) {
  std::array<unsigned char, sizeof(in6_addr)> bytes{};
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1 &&
      ::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size())) {
    return text.data();
  }
  return host;
}

// The authority of an absolute URL ("scheme://authority/..."), without
// user information.
std::optional<std::string_view> url_authority(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  auto at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest;
}

Refusal refusal(int status, std::string message) {
  return Refusal{status, std::move(message)};
}

bool host_allowed(const HostPort& host, const GuardSettings& settings) {
  if (is_loopback_host(host.host)) return true;
  if (settings.proxy_host && host.host == *settings.proxy_host) return true;
  if (settings.lan) {
    const std::string canonical = canonical_host(host.host);
    for (const auto& allowed : settings.lan_hosts) {
      if (canonical == allowed) return true;
    }
  }
  return false;
}

// An Origin matches when it names this very server as the browser reached
// it: plain http at the Host it asked for, or the editor's proxy.
bool same_origin(std::string_view origin_text, const HostPort& host,
                 const GuardSettings& settings) {
  auto origin = parse_origin(origin_text);
  if (!origin) return false;
  if (origin->scheme == "http" && origin->host == host.host &&
      origin->port == host.port.value_or(80)) {
    return true;
  }
  return settings.proxy_origin && *origin == *settings.proxy_origin;
}

// The headers the guard decides on. A second copy could be read by a proxy
// in front, or by a later reader, differently from the first one.
constexpr std::array<std::string_view, 4> kSingleFields = {
    "Host", "Origin", "Sec-Fetch-Site", "Content-Type"};

std::optional<std::string_view> repeated_field(const HttpRequest& request) {
  std::array<int, kSingleFields.size()> seen{};
  for (const auto& field : request.headers) {
    for (std::size_t i = 0; i < kSingleFields.size(); ++i) {
      if (iequals(field.first, kSingleFields[i]) && ++seen[i] > 1) {
        return kSingleFields[i];
      }
    }
  }
  return std::nullopt;
}

// Whether the head announces a body; the server has already refused
// Transfer-Encoding other than plain chunked, and Content-Length is a
// number.
bool declares_body(const HttpRequest& request) {
  if (request.header("Transfer-Encoding")) return true;
  auto length = request.header("Content-Length");
  return length && length->find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

std::optional<WebOrigin> parse_origin(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  WebOrigin origin;
  origin.scheme = lower(text.substr(0, scheme_end));
  std::uint16_t default_port = 0;
  if (origin.scheme == "http") {
    default_port = 80;
  } else if (origin.scheme == "https") {
    default_port = 443;
  } else {
    return std::nullopt;
  }
  // parse_host_port refuses '@', '/', '?' and '#', so user information, a
  // path or a query make the whole Origin invalid.
  auto host = parse_host_port(text.substr(scheme_end + 3));
  if (!host) return std::nullopt;
  origin.host = std::move(host->host);
  origin.port = host->port.value_or(default_port);
  return origin;
}

std::optional<WebOrigin> url_origin(std::string_view url) {
  auto authority = url_authority(url);
  if (!authority) return std::nullopt;
  return parse_origin(
      fmt::format("{}://{}", url.substr(0, url.find("://")), *authority));
}

std::string origin_text(const WebOrigin& origin) {
  const bool v6 = origin.host.find(':') != std::string::npos;
  const std::uint16_t default_port = origin.scheme == "https" ? 443 : 80;
  std::string text = fmt::format("{}://{}{}{}", origin.scheme, v6 ? "[" : "",
                                 origin.host, v6 ? "]" : "");
  if (origin.port != default_port) text += fmt::format(":{}", origin.port);
  return text;
}

std::optional<HostPort> parse_host_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  HostPort out;
  std::string_view rest;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string inner(text.substr(1, close - 1));
    in6_addr address{};
    if (::inet_pton(AF_INET6, inner.c_str(), &address) != 1) {
      return std::nullopt;
    }
    out.host = lower(inner);
    rest = text.substr(close + 1);
  } else {
    auto colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
      return std::nullopt;
    }
    out.host = lower(name);
    rest = colon == std::string_view::npos ? std::string_view()
                                           : text.substr(colon);
  }
  if (rest.empty()) return out;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
    return std::nullopt;
  }
  unsigned long port = 0;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool lan_peer_may_use(std::string_view method, std::string_view path) {
  if (method != "GET" && method != "HEAD") return false;
  // The attach view is the management page: its stylesheet, icon and
  // scripts come along.
  static constexpr std::array<std::string_view, 11> kAttachView = {
      "/attach",        "/vorda.css",     "/turns.css",     "/icon.svg",
      "/turns.js",      "/kit.js",        "/manage.js",     "/marked.min.js",
      "/purify.min.js", "/api/sessions",  "/api/qr"};
  return std::find(kAttachView.begin(), kAttachView.end(), path) !=
         kAttachView.end();
}

bool is_json_content_type(std::string_view value) {
  std::string_view media = trim(value.substr(0, value.find(';')));
  return iequals(media, "application/json");
}

std::optional<Refusal> guard_request(const HttpRequest& request,
                                     const GuardSettings& settings) {
  if (auto name = repeated_field(request)) {
    return refusal(400, fmt::format("more than one {} header", *name));
  }
  auto host = parse_host_port(trim(request.header("Host").value_or("")));
  if (!host || !host_allowed(*host, settings)) {
    return refusal(403, "host not allowed");
  }

  const std::string_view path = request.path();
  if (settings.lan && !request.peer_is_loopback) {
    if (!lan_peer_may_use(request.method, path)) {
      return refusal(403, "not available to other machines");
    }
    // The attach view takes no input, and a body another machine sends
    // would sit in our memory until it is read: refused unread.
    if (declares_body(request)) {
      return refusal(413, "other machines may not send a request body");
    }
  }
  // Nothing reads the body of a GET or HEAD, so none is taken.
  if ((request.method == "GET" || request.method == "HEAD") &&
      declares_body(request)) {
    return refusal(400, fmt::format("a {} request carries no body",
                                    request.method));
  }

  // Pages and assets are opened by navigation and are exempt.
  if (!path.starts_with("/api/")) return std::nullopt;

  // Sec-Fetch-Site when the browser sends it (it cannot be forged by a
  // page), else Origin; neither means a non-browser client.
  if (auto site = request.header("Sec-Fetch-Site"); site && !site->empty()) {
    if (*site != "same-origin" && *site != "none") {
      return refusal(403, "cross-origin request refused");
    }
  } else if (auto origin = request.header("Origin"); origin) {
    // "null" (sandboxed frames, file pages) is never our own page.
    if (!same_origin(trim(*origin), *host, settings)) {
      return refusal(403, "cross-origin request refused");
    }
  }

  // A cross-site page can only send text/plain, form or multipart bodies
  // without asking first; JSON needs a preflight we never approve. A form
  // post with no body at all still acts (kill_stale needs no field), so
  // the type is required whether or not a body comes.
  if (request.method == "POST") {
    auto type = request.header("Content-Type");
    if (!type || !is_json_content_type(*type)) {
      return refusal(415, "Content-Type must be application/json");
    }
  }
  return std::nullopt;
}

GuardSettings guard_settings_from_environment(const DaemonSettings& daemon) {
  GuardSettings settings;
  settings.lan = daemon.lan;
  if (const char* raw = std::getenv("VSCODE_PROXY_URI");
      raw && is_valid_utf8(raw)) {
    std::string uri = raw;
    const std::string marker = "{{port}}";
    const std::string port = std::to_string(daemon.port);
    for (auto at = uri.find(marker); at != std::string::npos;
         at = uri.find(marker, at + port.size())) {
      uri.replace(at, marker.size(), port);
    }
    if (auto origin = url_origin(uri)) {
      settings.proxy_host = origin->host;
      settings.proxy_origin = std::move(*origin);
    }
  }
  if (daemon.lan) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr) continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (it->ifa_addr->sa_family == AF_INET) {
          auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
          if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size())) {
            settings.lan_hosts.emplace_back(text.data());
          }
        } else if (it->ifa_addr->sa_family == AF_INET6) {
          auto* in6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
          if (::inet_ntop(AF_INET6, &in6->sin6_addr, text.data(),
                          text.size())) {
            settings.lan_hosts.emplace_back(text.data());
          }
        }
      }
      ::freeifaddrs(list);
    }
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
      settings.lan_hosts.push_back(lower(name.data()));
    }
  }
  return settings;
}

}  // namespace vorda
