/*
 * Checks the frame policy from each end: origin parsing that refuses anything beyond scheme, host
 * and port; the origins a proxy template implies; the white-space-separated extra list; the header
 * values; and the whole path through the environment.
 */
#include "server/frame_policy.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(FramePolicy, SourcesAreOriginsOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> source;
  };
  // Each case pairs an input with its expected source. Upper case becomes lower case, one trailing
  // slash and the https default port 443 are dropped, and a path, user, wildcard, quote, separator
  // or control character yields nothing.
  const Case cases[] = {
      {"https://WS.example.dev", "https://ws.example.dev"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"https://ws.example:443", "https://ws.example"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      // Anything that could carry other header syntax or sources.
      {"https://a.example;script-src", std::nullopt},
      {"https://a.example,b", std::nullopt},
      {"'self'", std::nullopt},
      {"*", std::nullopt},
      {"https://*.example", std::nullopt},
      {"https://a.example/path", std::nullopt},
      {"https://u@a.example", std::nullopt},
      {"javascript://a", std::nullopt},
      {"https://a.example\r\nX-Evil: 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(frame_source(c.text), c.source);
  }
}

TEST(FramePolicy, OriginsImpliedByTheProxy) {
  using V = std::vector<std::string>;
  // Sub-domain form: this port's address and the host the editor is on.
  EXPECT_EQ(proxy_frame_origins("https://{{port}}.devbox.test/", 8773),
            (V{"https://8773.devbox.test", "https://devbox.test"}));
  // Path form: one origin for every port, the editor's own.
  EXPECT_EQ(proxy_frame_origins("http://devbox.test:18860/proxy/{{port}}/", 8773),
            (V{"http://devbox.test:18860"}));
  // A dash after the marker is not the "{{port}}." sub-domain form, so no parent origin is added.
  EXPECT_EQ(proxy_frame_origins("https://{{port}}-ws.example.dev/", 9),
            (V{"https://9-ws.example.dev"}));
  // Text without "://" yields no origins at all rather than an error.
  EXPECT_EQ(proxy_frame_origins("not a url", 9), V{});
}

TEST(FramePolicy, ExtraAncestors) {
  auto parsed = parse_frame_ancestors("  https://a.example\thttp://b.example:81 ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed,
            (std::vector<std::string>{"https://a.example", "http://b.example:81"}));
  // Empty text gives an empty list, not an error.
  EXPECT_TRUE(parse_frame_ancestors("")->empty());
  auto bad = parse_frame_ancestors("https://a.example 'unsafe-inline'");
  ASSERT_FALSE(bad);
  // The error message quotes the rejected item itself.
  EXPECT_NE(bad.error().message.find("'unsafe-inline'"), std::string::npos);
}

TEST(FramePolicy, PolicyHeaders) {
  FramePolicy own = make_frame_policy({});
  EXPECT_EQ(own.content_security_policy, "frame-ancestors 'self'");
  EXPECT_EQ(own.x_frame_options, "SAMEORIGIN");
  FramePolicy listed =
      make_frame_policy({"https://a.example", "https://b.example", "https://a.example"});
  EXPECT_EQ(listed.content_security_policy,
            "frame-ancestors 'self' https://a.example https://b.example");
  EXPECT_EQ(listed.x_frame_options, "");
}

TEST(FramePolicy, FromEnvironment) {
  ::setenv("VSCODE_PROXY_URI", "https://{{port}}.devbox.test/", 1);
  ::setenv("VORDA_RC_FRAME_ANCESTORS", "http://localhost:3000", 1);
  // Both policies are computed and the variables unset before any assertion, so a failed ASSERT
  // cannot leave them set for later tests.
  auto policy = frame_policy_from_environment(8773);
  ::setenv("VORDA_RC_FRAME_ANCESTORS", "http://localhost:3000\";x", 1);
  // The quote and semicolon make the extra entry a non-origin, so the whole policy is refused.
  auto refused = frame_policy_from_environment(8773);
  ::unsetenv("VSCODE_PROXY_URI");
  ::unsetenv("VORDA_RC_FRAME_ANCESTORS");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->content_security_policy,
            "frame-ancestors 'self' https://8773.devbox.test "
            "https://devbox.test http://localhost:3000");
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vorda
