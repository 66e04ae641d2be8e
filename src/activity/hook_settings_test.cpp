/*
 * Tests of the hook settings code, each building an ordered JSON document, running add_vorda_hooks
 * or remove_vorda_hooks on it and checking both the HookChange counts and the exact document left
 * behind. Because ordered_json keeps keys in insertion order, comparing whole values or their
 * dumps also checks that key order is unchanged. Further tests cover how hook_command_line quotes
 * a path, how is_vorda_hook_command recognises lines, and which events hook_events_for picks for
 * each version.
 */
#include "activity/hook_settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorda {
namespace {

using Json = nlohmann::ordered_json;

// Its ending "vorda-rc hook" is what vorda_entries counts, so a change to this line must keep that
// ending.
const std::string kSettingsCommand = "/home/u/.local/bin/vorda-rc hook";

// Every event of the table, as a recent assistant knows them.
const std::vector<std::string_view>& all_events() {
  // Built once. 2.1.120 is at or above every "since" in the table (2.0.45 and 2.1.78 are the
  // highest), so all eleven events are returned, as the last check of EventsByVersion confirms.
  static const std::vector<std::string_view> events =
      hook_events_for(CliVersion{2, 1, 120});
  return events;
}

Json parse(const char* text) { return Json::parse(text); }

// The user's own settings and hooks that every change must leave alone.
Json user_settings() {
  // The "Bash" matcher entry is not this program's, so scoped removal passes it by. Its "hooks"
  // key sits between other keys, which lets the merge test check that key order survives.
  return parse(R"json({
    "model": "opus",
    "permissions": {"allow": ["Bash(ls:*)"]},
    "hooks": {
      "PreToolUse": [
        {"matcher": "Bash", "hooks": [{"type": "command", "command": "audit.sh"}]}
      ],
      "Stop": [
        {"hooks": [{"type": "command", "command": "notify-send done", "timeout": 3}]}
      ],
      "UserPromptSubmit": [
        {"hooks": [{"type": "command", "command": "halvane-title"}]}
      ]
    },
    "env": {"A": "1"}
  })json");
}

// Counts by the command's ending, across groups under any matcher, so it is looser than
// is_vorda_hook_command: "/x/not-vorda-rc hook" would be counted here too.
int vorda_entries(const Json& settings, const std::string& event) {
  int n = 0;
  for (const Json& group : settings["hooks"][event]) {
    for (const Json& entry : group["hooks"]) {
      if (entry["command"].get<std::string>().ends_with("vorda-rc hook")) ++n;
    }
  }
  return n;
}

TEST(HookSettings, CommandLines) {
  EXPECT_EQ(hook_command_line("/usr/local/bin/vorda-rc"),
            "/usr/local/bin/vorda-rc hook");
  // A space and an apostrophe make the path not plain, so it is single-quoted and the apostrophe
  // is written as '\'' to close, escape and reopen the quoting.
  EXPECT_EQ(hook_command_line("/home/a b/it's/vorda-rc"),
            "'/home/a b/it'\\''s/vorda-rc' hook");

  struct Case {
    const char* command;
    bool ours;
  };
  // Traces: "echo vorda-rc hook" loses " hook", and the space left in "echo vorda-rc" makes
  // shell_word refuse it. "…hook --extra" does not end in " hook". "$(which…)" fails on '$'. A
  // bare "hook" has no leading space, so the suffix is missing.
  const Case cases[] = {
      {"/usr/local/bin/vorda-rc hook", true},
      {"vorda-rc hook", true},
      {"  /x/vorda-rc hook  ", true},
      {"'/home/a b/it'\\''s/vorda-rc' hook", true},
      {"\"/home/a b/vorda-rc\" hook", true},
      {"/x/vorda-rc-old hook", false},
      {"/x/not-vorda-rc hook", false},
      {"/x/vorda-rc status", false},
      {"/x/vorda-rc hook --extra", false},
      {"echo vorda-rc hook", false},
      {"/x/vorda-rc; rm -rf / hook", false},
      {"$(which vorda-rc) hook", false},
      {"hook", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(is_vorda_hook_command(c.command), c.ours);
  }
  // What the install writes is what it recognises.
  EXPECT_TRUE(is_vorda_hook_command(hook_command_line("/home/a b/vorda-rc")));
}

TEST(HookSettings, EventsByVersion) {
  // The table's events whose "since" is kEveryTwoX.
  const std::vector<std::string_view> every_2x = {
      "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
      "Notification", "Stop",             "SubagentStop", "PreCompact",
      "SessionEnd"};
  // Builds the expected list by walking the table, so it comes out in table order whatever order
  // `extra` is given in.
  auto with = [&](std::vector<std::string_view> extra) {
    std::vector<std::string_view> events;
    for (const HookEventSince& e : kHookEventTable) {
      const bool base = std::find(every_2x.begin(), every_2x.end(), e.name) !=
                        every_2x.end();
      const bool added =
          std::find(extra.begin(), extra.end(), e.name) != extra.end();
      if (base || added) events.push_back(e.name);
    }
    return events;
  };
  struct Case {
    std::optional<CliVersion> version;
    std::vector<std::string_view> events;
  };
  // Each boundary is tried on both sides: 2.0.44 and 2.0.45 around PermissionRequest, 2.1.77 and
  // 2.1.78 around StopFailure. No version falls back to kEveryTwoX, and a 1.x version gets
  // nothing.
  const Case cases[] = {
      {std::nullopt, with({})},
      {CliVersion{2, 0, 0}, with({})},
      {CliVersion{2, 0, 30}, with({})},
      {CliVersion{2, 0, 44}, with({})},
      {CliVersion{2, 0, 45}, with({"PermissionRequest"})},
      {CliVersion{2, 1, 50}, with({"PermissionRequest"})},
      {CliVersion{2, 1, 77}, with({"PermissionRequest"})},
      {CliVersion{2, 1, 78}, with({"PermissionRequest", "StopFailure"})},
      {CliVersion{2, 1, 120}, with({"PermissionRequest", "StopFailure"})},
      {CliVersion{3, 0, 0}, with({"PermissionRequest", "StopFailure"})},
      {CliVersion{1, 0, 128}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version->text() : "unknown");
    EXPECT_EQ(hook_events_for(c.version), c.events);
  }
  EXPECT_EQ(all_events().size(), kHookEventTable.size());
}

TEST(HookSettings, AnEntryUnderAMatcherIsNotRegisteredForEverySource) {
  Json settings = parse(R"json({"hooks": {
    "SessionStart": [{"matcher": "startup", "hooks": [
      {"type": "command", "command": "/opt/vorda-rc hook"},
      {"type": "command", "command": "load-env.sh"}]}],
    "PreToolUse": [{"matcher": "Bash", "hooks": [
      {"type": "command", "command": "/opt/vorda-rc hook"}]}],
    "Stop": [{"matcher": "*", "hooks": [
      {"type": "command", "command": "/opt/vorda-rc hook"}]}],
    "Notification": [{"matcher": "", "hooks": [
      {"type": "command", "command": "/opt/vorda-rc hook"}]}]
  }})json");
  const std::vector<std::string_view> events = {"SessionStart", "PreToolUse",
                                                "Stop", "Notification"};
  // SessionStart and PreToolUse each lose a scoped entry (removed 2) and then get a catch-all one
  // (added 2). Stop's "*" and Notification's "" already count as present, so nothing is updated.
  auto change = add_vorda_hooks(settings, "/opt/vorda-rc hook", events);
  ASSERT_TRUE(change.ok()) << change.error().message;
  EXPECT_EQ(change->added, 2);
  EXPECT_EQ(change->removed, 2);
  EXPECT_EQ(change->updated, 0);
  const Json ours = parse(
      R"({"hooks": [{"type": "command", "command": "/opt/vorda-rc hook", "timeout": 5}]})");
  // The other tool's entry keeps its matcher; ours runs for every source.
  EXPECT_EQ(settings["hooks"]["SessionStart"],
            Json::array({parse(R"({"matcher": "startup", "hooks": [
                {"type": "command", "command": "load-env.sh"}]})"),
                         ours}));
  // The "Bash" group was left empty by the removal, so it was erased before the new group was
  // appended.
  EXPECT_EQ(settings["hooks"]["PreToolUse"], Json::array({ours}));
  EXPECT_EQ(settings["hooks"]["Stop"][0]["matcher"], "*");
  EXPECT_EQ(settings["hooks"]["Stop"].size(), 1u);
  EXPECT_EQ(settings["hooks"]["Notification"].size(), 1u);
}

TEST(HookSettings, EventsTheInstalledVersionDoesNotKnowAreTakenOut) {
  const Json user_stop_failure = parse(
      R"({"hooks": [{"type": "command", "command": "page-me.sh"}]})");
  for (OtherEvents others : {OtherEvents::kRemove, OtherEvents::kKeep}) {
    SCOPED_TRACE(others == OtherEvents::kRemove ? "remove" : "keep");
    Json settings = Json::object();
    ASSERT_TRUE(add_vorda_hooks(settings, kSettingsCommand, all_events()).ok());
    // A user group is added under StopFailure so the test can check that removal drops only this
    // program's entry there.
    settings["hooks"]["StopFailure"].push_back(user_stop_failure);
    // A downgrade to 2.0.30: PermissionRequest and StopFailure are unknown.
    auto change = add_vorda_hooks(settings, kSettingsCommand,
                                  hook_events_for(CliVersion{2, 0, 30}), others);
    ASSERT_TRUE(change.ok());
    EXPECT_EQ(change->added, 0);
    // With kRemove, the two events unknown to 2.0.30 each lose one entry (removed 2).
    // PermissionRequest's array becomes empty and the key goes, while StopFailure keeps the user's
    // group.
    if (others == OtherEvents::kRemove) {
      EXPECT_EQ(change->removed, 2);
      EXPECT_FALSE(settings["hooks"].contains("PermissionRequest"));
      EXPECT_EQ(settings["hooks"]["StopFailure"],
                Json::array({user_stop_failure}));
    } else {
      EXPECT_EQ(change->removed, 0);
      EXPECT_EQ(vorda_entries(settings, "PermissionRequest"), 1);
      EXPECT_EQ(vorda_entries(settings, "StopFailure"), 1);
    }
    // An upgrade adds them back.
    auto upgrade = add_vorda_hooks(settings, kSettingsCommand, all_events(),
                                   OtherEvents::kRemove);
    ASSERT_TRUE(upgrade.ok());
    // After kRemove both entries are gone and come back (2). After kKeep they never left, so
    // nothing is added.
    EXPECT_EQ(upgrade->added, others == OtherEvents::kRemove ? 2 : 0);
    EXPECT_EQ(vorda_entries(settings, "StopFailure"), 1);
  }
}

TEST(HookSettings, AddsEveryEventToAnEmptyDocument) {
  Json settings = Json::object();
  auto change = add_vorda_hooks(settings, kSettingsCommand, all_events());
  ASSERT_TRUE(change.ok()) << change.error().message;
  EXPECT_EQ(change->added, static_cast<int>(all_events().size()));
  ASSERT_EQ(settings["hooks"].size(), all_events().size());
  std::size_t i = 0;
  // The keys follow the order of the event list, because each missing event is inserted as it is
  // reached.
  for (const auto& [event, groups] : settings["hooks"].items()) {
    EXPECT_EQ(event, all_events()[i++]);
    EXPECT_EQ(
        groups,
        parse(
            R"([{"hooks":[{"type":"command","command":"/home/u/.local/bin/vorda-rc hook","timeout":5}]}])"));
  }
}

TEST(HookSettings, MergesKeepingEverythingElseAndIsIdempotent) {
  Json settings = user_settings();
  ASSERT_TRUE(add_vorda_hooks(settings, kSettingsCommand, all_events()).ok());

  // Other settings, in their order, untouched.
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"model", "permissions", "hooks", "env"}));
  EXPECT_EQ(settings["permissions"], user_settings()["permissions"]);
  EXPECT_EQ(settings["env"], user_settings()["env"]);
  // The user's hooks come first and stay as they were.
  EXPECT_EQ(settings["hooks"]["PreToolUse"][0],
            user_settings()["hooks"]["PreToolUse"][0]);
  EXPECT_EQ(settings["hooks"]["Stop"][0], user_settings()["hooks"]["Stop"][0]);
  for (std::string_view event : all_events()) {
    SCOPED_TRACE(event);
    EXPECT_EQ(vorda_entries(settings, std::string(event)), 1);
  }

  // A second run finds every entry present with the same command, so nothing is added or updated
  // and the dump is byte for byte the same.
  const Json once = settings;
  auto again = add_vorda_hooks(settings, kSettingsCommand, all_events());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->added, 0);
  EXPECT_EQ(again->updated, 0);
  EXPECT_EQ(settings.dump(), once.dump());
}

TEST(HookSettings, AMovedProgramIsPointedAtNotAddedTwice) {
  Json settings = Json::object();
  ASSERT_TRUE(add_vorda_hooks(settings, "/old/place/vorda-rc hook", all_events()).ok());
  auto moved = add_vorda_hooks(settings, kSettingsCommand, all_events());
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->added, 0);
  // Every event already had an entry running the old path, so each one counts once as updated and
  // none gets a second entry.
  EXPECT_EQ(moved->updated, static_cast<int>(all_events().size()));
  EXPECT_EQ(
      settings["hooks"]["Stop"],
      parse(
          R"([{"hooks":[{"type":"command","command":"/home/u/.local/bin/vorda-rc hook","timeout":5}]}])"));
}

TEST(HookSettings, RemovalTakesOutExactlyWhatWasAdded) {
  // The third document keeps its own empty Stop group: a group is erased only if an entry was
  // removed from it. With the empty object, "hooks" itself is erased once all its events are gone.
  for (Json original :
       {user_settings(), Json::object(),
        parse(R"({"x": null, "hooks": {"Stop": [{"hooks": []}]}})")}) {
    SCOPED_TRACE(original.dump());
    Json settings = original;
    ASSERT_TRUE(add_vorda_hooks(settings, kSettingsCommand, all_events()).ok());
    auto removed = remove_vorda_hooks(settings);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed->removed, static_cast<int>(all_events().size()));
    EXPECT_EQ(settings.dump(), original.dump());
    auto nothing = remove_vorda_hooks(settings);
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing->removed, 0);
  }
}

// The group still holds the other command after removal, so it stays with its "" matcher.
TEST(HookSettings, RemovalKeepsOtherEntriesOfASharedGroup) {
  Json settings = parse(R"({"hooks":{"Stop":[{"matcher":"","hooks":[
      {"type":"command","command":"/opt/vorda-rc hook"},
      {"type":"command","command":"say done"}]}]}})");
  auto removed = remove_vorda_hooks(settings);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->removed, 1);
  EXPECT_EQ(settings, parse(R"({"hooks":{"Stop":[{"matcher":"","hooks":[
      {"type":"command","command":"say done"}]}]}})"));
}

TEST(HookSettings, ShapesTheAssistantWouldRefuseAreLeftAlone) {
  struct Case {
    const char* document;
    const char* error;
  };
  // The shapes are checked before anything is created, so each refusal leaves `settings` equal to
  // `before`.
  const Case cases[] = {
      {R"({"hooks": []})", "\"hooks\" is not an object"},
      {R"({"hooks": "none"})", "\"hooks\" is not an object"},
      {R"({"hooks": {"Stop": {"hooks": []}}})",
       "\"hooks\".\"Stop\" is not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    Json settings = parse(c.document);
    const Json before = settings;
    auto added = add_vorda_hooks(settings, kSettingsCommand, all_events());
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, c.error);
    EXPECT_EQ(settings, before);
  }
  // Removal never wrote such values, so it passes them by.
  Json odd = parse(
      R"({"hooks": {"Stop": {"hooks": []}, "Notification": [7, {"hooks": "x"}]}})");
  const Json odd_before = odd;
  auto removed = remove_vorda_hooks(odd);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(odd, odd_before);
  // A "hooks" value that is not an object is still an error for removal, from hooks_object.
  Json bad = parse(R"({"hooks": []})");
  EXPECT_FALSE(remove_vorda_hooks(bad).ok());
}

}  // namespace
}  // namespace vorda
