// Which pages may show ours inside a frame. The pages drive sessions with a
// click, so a foreign page that frames them can steer the user's clicks
// (keepalive, kill, send) through an invisible frame. Only our own origin and
// the origins that show the pages as workspace tabs may frame them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vorda {

struct FramePolicy {
  // The Content-Security-Policy of every page.
  std::string content_security_policy = "frame-ancestors 'self'";
  // "SAMEORIGIN" when nothing but the page's own origin may frame it, empty
  // otherwise: X-Frame-Options cannot name a list, and a browser that knows
  // frame-ancestors ignores it anyway; it is only for browsers that do not.
  std::string x_frame_options = "SAMEORIGIN";
};

// A serialised origin ("http" or "https", "://", host[:port], at most one
// trailing "/") in the lower-case form a policy names it; nothing for any
// other text, so no header syntax can pass through.
std::optional<std::string> frame_source(std::string_view text);

// The origins VSCODE_PROXY_URI implies: the proxied address of this port
// and, in the sub-domain form ("https://{{port}}.host/"), the origin of the
// host itself, where the editor and the workspace are served.
std::vector<std::string> proxy_frame_origins(std::string_view proxy_template,
                                             std::uint16_t port);

// VORDA_RC_FRAME_ANCESTORS: origins separated by white space. Anything that
// is not an origin is an error naming it.
Result<std::vector<std::string>> parse_frame_ancestors(std::string_view text);

// 'self' plus `origins` (duplicates dropped).
FramePolicy make_frame_policy(const std::vector<std::string>& origins);

// The policy for a daemon on `port` from VSCODE_PROXY_URI and
// VORDA_RC_FRAME_ANCESTORS; fails when the latter holds a non-origin.
Result<FramePolicy> frame_policy_from_environment(std::uint16_t port);

}  // namespace vorda
