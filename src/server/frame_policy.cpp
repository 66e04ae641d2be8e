/*
 * Turns VSCODE_PROXY_URI and VORDA_RC_FRAME_ANCESTORS into the frame-ancestors list and the
 * X-Frame-Options value served with the pages. frame_policy_from_environment gathers the proxy's
 * origins first and then the extra ones, and make_frame_policy appends them after 'self' in that
 * order, dropping repeats. One bad extra entry fails the whole policy rather than being skipped.
 */
#include "server/frame_policy.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "workspace/page_urls.h"
#include "server/request_guard.h"

namespace vorda {

namespace {

constexpr std::string_view kPortMarker = "{{port}}";

std::string with_port(std::string_view text, std::uint16_t port) {
  std::string out;
  const std::string port_text = std::to_string(port);
  std::size_t start = 0;
  for (auto at = text.find(kPortMarker); at != std::string_view::npos;
       at = text.find(kPortMarker, start)) {
    out.append(text.substr(start, at - start));
    out += port_text;
    start = at + kPortMarker.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::optional<std::string> frame_source(std::string_view text) {
  if (text.ends_with('/')) text.remove_suffix(1);
  auto origin = parse_origin(text);
  if (!origin) return std::nullopt;
  return origin_text(*origin);
}

std::vector<std::string> proxy_frame_origins(std::string_view proxy_template,
                                             std::uint16_t port) {
  std::vector<std::string> origins;
  if (auto own = url_origin(with_port(proxy_template, port))) {
    origins.push_back(origin_text(*own));
  }
  auto scheme_end = proxy_template.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string_view rest = proxy_template.substr(scheme_end + 3);
    const std::string label = std::string(kPortMarker) + ".";
    if (rest.starts_with(label)) {
      std::string parent = fmt::format(
          "{}://{}", proxy_template.substr(0, scheme_end),
          rest.substr(label.size()));
      if (auto origin = url_origin(parent)) {
        origins.push_back(origin_text(*origin));
      }
    }
  }
  return origins;
}

Result<std::vector<std::string>> parse_frame_ancestors(std::string_view text) {
  std::vector<std::string> origins;
  constexpr std::string_view kSpace = " \t\r\n";
  for (std::size_t at = text.find_first_not_of(kSpace);
       at != std::string_view::npos; at = text.find_first_not_of(kSpace, at)) {
    // For the last item find_first_of gives npos, which min clamps to the end of the text.
    std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    std::string_view item = text.substr(at, end - at);
    auto source = frame_source(item);
    if (!source) {
      return Error(fmt::format(
          "VORDA_RC_FRAME_ANCESTORS: \"{}\" is not an origin "
          "(http[s]://host[:port])",
          item));
    }
    origins.push_back(std::move(*source));
    at = end;
  }
  return origins;
}

FramePolicy make_frame_policy(const std::vector<std::string>& origins) {
  FramePolicy policy;
  std::vector<std::string> listed;
  for (const auto& origin : origins) {
    if (std::find(listed.begin(), listed.end(), origin) != listed.end()) {
      continue;
    }
    listed.push_back(origin);
    policy.content_security_policy += " " + origin;
  }
  // Any listed origin besides 'self' leaves X-Frame-Options empty, because that header cannot name
  // a list.
  if (!listed.empty()) policy.x_frame_options.clear();
  return policy;
}

Result<FramePolicy> frame_policy_from_environment(std::uint16_t port) {
  std::vector<std::string> origins;
  if (auto proxy = proxy_uri_template()) {
    origins = proxy_frame_origins(*proxy, port);
  }
  if (const char* extra = std::getenv("VORDA_RC_FRAME_ANCESTORS")) {
    auto parsed = parse_frame_ancestors(extra);
    // The first bad entry fails the policy, and the proxy origins gathered above are discarded
    // with it.
    if (!parsed) return parsed.error();
    origins.insert(origins.end(), parsed->begin(), parsed->end());
  }
  return make_frame_policy(origins);
}

}  // namespace vorda
