/*
 * Checks the page URL builders through their pure overloads with a fixed port and timestamp, so
 * each expected string can be written out in full. The environment-reading overloads are checked
 * separately. ScopedEnv sets or removes VSCODE_PROXY_URI for one block and puts the previous value
 * back afterwards. The timestamp test brackets the call between two clock readings instead of
 * expecting an exact value.
 */
#include "workspace/page_urls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace vorda {
namespace {

// Sets or removes one environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a std::string before setenv runs, because a later setenv or
    // unsetenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is stored, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(PercentEncodeTest, OnlyUnreservedBytesPassUnchanged) {
  struct Case {
    // SCOPED_TRACE labels each failure with its input, because one test body runs every case in
    // the table.
    std::string in, out;
  } cases[] = {
      {"rc-ab_c.d~e", "rc-ab_c.d~e"},
      {"AZaz09", "AZaz09"},
      {"a b/c", "a%20b%2Fc"},
      {"é", "%C3%A9"},
      {"a+b&c=d?%", "a%2Bb%26c%3Dd%3F%25"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_encode_query_value(c.in), c.out);
  }
}

TEST(ManagementPageUrlTest, LoopbackOrProxyTemplate) {
  struct Case {
    std::optional<std::string> proxy;
    std::string url;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:8773/"},
      {"https://ws.example/proxy/{{port}}/", "https://ws.example/proxy/8773/"},
      {"https://ws.example/proxy/{{port}}", "https://ws.example/proxy/8773"},
      {"https://{{port}}.ws.example/p/{{port}}/",
       "https://8773.ws.example/p/8773/"},
      {"https://ws.example/fixed//", "https://ws.example/fixed//"},
      {"{{port", "{{port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.value_or("(unset)"));
    EXPECT_EQ(management_page_url(8773, c.proxy), c.url);
  }
}

TEST(ChatPageUrlTest, LoopbackOrProxyWithOneSlashBeforeChat) {
  struct Case {
    std::optional<std::string> proxy;
    std::string name;
    std::string url;
  } cases[] = {
      {std::nullopt, "rc-ab_c.d~e",
       "http://127.0.0.1:8773/chat?session=rc-ab_c.d~e&_v=1700000000123"},
      {std::nullopt, "rc x/é",
       "http://127.0.0.1:8773/chat?session=rc%20x%2F%C3%A9&_v=1700000000123"},
      {"https://ws.example/proxy/{{port}}/", "s",
       "https://ws.example/proxy/8773/chat?session=s&_v=1700000000123"},
      {"https://ws.example/proxy/{{port}}///", "s",
       "https://ws.example/proxy/8773/chat?session=s&_v=1700000000123"},
      {"https://{{port}}.ws.example/{{port}}", "s",
       "https://8773.ws.example/8773/chat?session=s&_v=1700000000123"},
      {"https://ws.example/fixed/", "s",
       "https://ws.example/fixed/chat?session=s&_v=1700000000123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.value_or("(unset)") + " " + c.name);
    EXPECT_EQ(chat_page_url(8773, c.name, c.proxy, 1700000000123), c.url);
  }
}

TEST(PageUrlEnvironmentTest, ProxyVariableIsReadAndNonUtf8CountsAsUnset) {
  {
    ScopedEnv env("VSCODE_PROXY_URI", "https://p.example/{{port}}/");
    EXPECT_EQ(management_page_url(9000), "https://p.example/9000/");
  }
  {
    // The 0xFF byte makes the value invalid UTF-8, so proxy_uri_template reports it as unset and
    // the URL falls back to loopback.
    ScopedEnv env("VSCODE_PROXY_URI", "https://p.example/\xff/{{port}}/");
    EXPECT_EQ(management_page_url(9000), "http://127.0.0.1:9000/");
  }
  {
    ScopedEnv env("VSCODE_PROXY_URI", nullptr);
    EXPECT_EQ(management_page_url(9000), "http://127.0.0.1:9000/");
  }
}

TEST(PageUrlEnvironmentTest, ChatUrlCarriesTheCurrentTimeInMilliseconds) {
  ScopedEnv env("VSCODE_PROXY_URI", nullptr);
  using namespace std::chrono;
  auto millis = [] {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
        .count();
  };
  const long long before = millis();
  const std::string url = chat_page_url(8773, "rc-x");
  const long long after = millis();
  const std::string prefix = "http://127.0.0.1:8773/chat?session=rc-x&_v=";
  // rfind with a start position of 0 checks only whether the URL begins with the prefix. ASSERT
  // stops the test there, so stoll never parses an unexpected string.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const long long v = std::stoll(url.substr(prefix.size()));
  EXPECT_GE(v, before);
  EXPECT_LE(v, after);
}

}  // namespace
}  // namespace vorda

namespace vorda {
namespace {

TEST(ProxyUriTest, PathBasedWhenThePortIsOutsideTheHost) {
  EXPECT_TRUE(proxy_uri_is_path_based("http://devbox.test:18860/proxy/{{port}}/"));
  // A port carried in the query still leaves the authority free of the marker, so this template
  // counts as path-based.
  EXPECT_TRUE(proxy_uri_is_path_based("https://devbox.test/?port={{port}}"));
  EXPECT_FALSE(proxy_uri_is_path_based("https://{{port}}.devbox.test/"));
  EXPECT_FALSE(proxy_uri_is_path_based("https://{{port}}-ws.example.dev/x/"));
}

}  // namespace
}  // namespace vorda
