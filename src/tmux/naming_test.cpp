/*
 * Table tests pin slugify_label's outputs and invariants, repo_name's reading of VSCODE_PROXY_URI,
 * and make_tmux_name's shape, digests, same-second variation and zone-independent date. The TZ
 * test restores TZ by hand before its assertion, so a failed check still leaves the zone as it
 * found it.
 */
#include "tmux/naming.h"

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

using namespace std::chrono;

// sys_days plus durations is a UTC instant, so the parts given here are UTC times, not local ones.
Timestamp at(year_month_day date, hours h, minutes m, seconds s,
             nanoseconds ns) {
  return Timestamp{sys_days{date} + h + m + s + ns};
}

TEST(SlugifyLabel, Table) {
  struct Case {
    std::string label;
    std::string slug;
  };
  const Case cases[] = {
      {"Silkscreen readability!", "silkscreen-readability"},
      {"  TPS562201 eval ", "tps562201-eval"},
      {"release 2.0", "release-2-0"},
      {"\xC3\x85\xC3\x84\xC3\x96", "session"},  // ÅÄÖ
      {"", "session"},
      {"----", "session"},
      {"A--B", "a-b"},
      {"-x-", "x"},
      {"PCB silkscreen fix", "pcb-silkscreen-fix"},
      {"caf\xC3\xA9 au lait", "caf-au-lait"},  // é is one separator
      {"it's done", "it-s-done"},
      {std::string(40, 'a'), std::string(32, 'a')},
      // Cutting at 32 bytes leaves a trailing dash, which goes too.
      {std::string(31, 'b') + " more", std::string(31, 'b')},
      {std::string(32, 'c') + "-d", std::string(32, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string slug = slugify_label(c.label);
    EXPECT_EQ(slug, c.slug);
    // These two checks run for every case, not only the listed output: the byte cap and the
    // collapsing of separator runs.
    EXPECT_LE(slug.size(), 32u);
    EXPECT_EQ(slug.find("--"), std::string::npos);
  }
}

// Sets or clears VSCODE_PROXY_URI for one test and restores it after.
class ProxyUriEnv {
 public:
  // Records the value only when it is set, so the destructor can tell a variable that was unset
  // from one set to an empty string.
  ProxyUriEnv() {
    if (const char* v = std::getenv("VSCODE_PROXY_URI")) saved_ = v;
  }
  ~ProxyUriEnv() {
    if (saved_) {
      setenv("VSCODE_PROXY_URI", saved_->c_str(), 1);
    } else {
      unsetenv("VSCODE_PROXY_URI");
    }
  }
  // nullopt unsets the variable, which drives repo_name through its null-getenv branch; an empty
  // string sets it to empty instead.
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv("VSCODE_PROXY_URI", value->c_str(), 1);
    } else {
      unsetenv("VSCODE_PROXY_URI");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(RepoName, Table) {
  struct Case {
    std::optional<std::string> uri;
    std::string repo;
  };
  const Case cases[] = {
      {std::nullopt, "vorda"},
      {"https://coder.alice-widget-firmware-x7k2.example.com/proxy/{{port}}",
       "widget-firmware"},
      {"https://a-b-c.example.com", "b"},
      {"http://a-b-c.example.com", "b"},
      {"a-b-c", "b"},
      {"https://coder.a-b.example.com", "vorda"},
      {"https://a-b.example.com", "vorda"},
      {"https://nodash.example.com", "vorda"},
      {"", "vorda"},
      // Only the first dot ends the host piece; dashes after it do not count.
      {"https://a-b.c-d-e.example.com", "vorda"},
      // "coder." is only dropped right after the scheme.
      {"https://x-coder.a-b-c.com", "vorda"},
      {"https://coder.", "vorda"},
      {"\xFF\xFE-a-b-c", "vorda"},  // not UTF-8
  };
  ProxyUriEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri.value_or("<unset>"));
    env.set(c.uri);
    EXPECT_EQ(repo_name(), c.repo);
  }
}

TEST(MakeTmuxName, ShapeAndSlug) {
  TmuxName made = make_tmux_name("vorda", "PCB silkscreen fix");
  EXPECT_EQ(made.slug, "pcb-silkscreen-fix");
  EXPECT_TRUE(std::regex_match(
      made.name, std::regex("vorda-pcb-silkscreen-fix-[0-9]{4}-[0-9a-f]{4}")))
      << made.name;
}

TEST(MakeTmuxName, DigestComesFromTheSeed) {
  // Expected digests from `printf %s SEED | sha256sum`.
  struct Case {
    std::string repo, label;
    Timestamp now;
    std::string name;
  };
  // Each seed is repo-slug-MMDD-nanoseconds, so the third case's seed ends in -999999999; the
  // first case shows that 23:59:59 still counts as its own day.
  const Case cases[] = {
      {"vorda", "it's done",
       at(2026y / 6 / 12, 23h, 59min, 59s, 123ns),
       "vorda-it-s-done-0612-1050"},  // seed vorda-it-s-done-0612-123
      {"widget-firmware", "release 2.0",
       at(2026y / 1 / 1, 0h, 0min, 0s, 0ns),
       "widget-firmware-release-2-0-0101-2af4"},  // nanoseconds written as 0
      {"vorda", "X", at(2025y / 12 / 31, 12h, 0min, 1s, 999999999ns),
       "vorda-x-1231-747e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxName made = make_tmux_name_at(c.repo, c.label, c.now);
    EXPECT_EQ(made.name, c.name);
  }
}

TEST(MakeTmuxName, NanosecondsMakeSameSecondNamesDiffer) {
  // One nanosecond apart within one second: repo, slug and MMDD match, so only the seed's last
  // field can make the names differ.
  Timestamp first = at(2026y / 3 / 4, 10h, 0min, 0s, 1ns);
  Timestamp second = at(2026y / 3 / 4, 10h, 0min, 0s, 2ns);
  EXPECT_NE(make_tmux_name_at("vorda", "same", first).name,
            make_tmux_name_at("vorda", "same", second).name);
}

TEST(MakeTmuxName, DateIsUtcWhateverTheLocalZone) {
  const char* saved = std::getenv("TZ");
  std::optional<std::string> saved_tz;
  if (saved) saved_tz = saved;
  // Half past midnight on 13 June in Tokyo is still 12 June in UTC.
  setenv("TZ", "Asia/Tokyo", 1);
  // The C library reads TZ again only on tzset, so setting the variable alone could leave
  // local-time conversions on the old zone.
  tzset();
  TmuxName made =
      make_tmux_name_at("vorda", "late", at(2026y / 6 / 12, 15h, 30min, 0s, 0ns));
  if (saved_tz) {
    setenv("TZ", saved_tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_TRUE(made.name.starts_with("vorda-late-0612-")) << made.name;
}

}  // namespace
}  // namespace vorda
