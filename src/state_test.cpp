/*
 * Unit tests for the persisted state. They cover parsing JSON text into State, with defaults,
 * dropped unknown keys and error messages that give a position. They cover writing State back in a
 * fixed two-space layout. They cover loading and saving the state file under a private HOME, the
 * update_state read-modify-write cycle, and the session lookup, removal and idle-time helpers.
 * Each file test first builds a ScopedHome, which points HOME at a fresh directory and restores it
 * on destruction, so the state functions find their directory there. Fixtures come from
 * sample_session and kMinimalSession, and dir_entries compares the files a save leaves behind.
 */
#include "state.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedHome;

// Fixture helper: every caller passes a well-formed RFC 3339 literal, so the parsed value is
// dereferenced directly.
Timestamp ts(const char* text) { return *Timestamp::parse_rfc3339(text); }

// Sets every field except mode and transcript_uuid, which keep their defaults ("rc" and absent).
// The writing tests rely on this to show a set optional and a null optional in one record.
Session sample_session() {
  Session s;
  s.tmux_name = "vorda-pcb-fix-0427-3f9a";
  s.label = "PCB fix";
  s.label_slug = "pcb-fix";
  s.created_at = ts("2026-04-27T09:15:02Z");
  s.last_activity = ts("2026-04-27T09:15:02.250Z");
  s.keepalive = true;
  s.rc_url = "https://claude.ai/code/session_abc";
  s.last_pane_size = 1234;
  s.pre_spawn_jsonls = std::vector<std::string>{"a", "b"};
  return s;
}

// The smallest record that loads: every required field, nothing else.
const char* kMinimalSession =
    R"({"tmux_name":"t","label":"l","label_slug":"s",)"
    R"("created_at":"2026-04-27T09:15:02Z",)"
    R"("last_activity":"2026-04-27T09:15:02Z","keepalive":false,)"
    R"("last_pane_size":7})";

// Names are sorted because directory_iterator gives no order. Tests compare the result against a
// sorted list to prove exactly which files a save leaves in the directory.
std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- reading

TEST(StateReadTest, EmptyObjectAndAbsentFieldsTakeDefaults) {
  // Whitespace around the document is accepted. An empty object gives no sessions, no disable time
  // and an empty map.
  auto empty = parse_state(" \n{}\n ");
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_TRUE(empty->sessions.empty());
  EXPECT_FALSE(empty->qx_squad_disabled_at.has_value());
  EXPECT_TRUE(empty->threads_cse.empty());

  // With only the required fields present, mode falls back to "rc" and each optional field stays
  // unset.
  auto loaded =
      parse_state(std::string(R"({"sessions":[)") + kMinimalSession + "]}");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_EQ(loaded->sessions.size(), 1u);
  const Session& s = loaded->sessions[0];
  EXPECT_EQ(s.tmux_name, "t");
  EXPECT_EQ(s.label, "l");
  EXPECT_EQ(s.label_slug, "s");
  EXPECT_EQ(s.created_at.to_rfc3339(), "2026-04-27T09:15:02Z");
  EXPECT_FALSE(s.keepalive);
  EXPECT_EQ(s.last_pane_size, 7u);
  EXPECT_EQ(s.mode, "rc");
  EXPECT_FALSE(s.rc_url.has_value());
  EXPECT_FALSE(s.transcript_uuid.has_value());
  EXPECT_FALSE(s.pre_spawn_jsonls.has_value());
}

// The input mixes a +02:00 offset, nine fractional digits, the largest u64, escaped and non-ASCII
// text, and unknown keys both at the root and inside a record.
TEST(StateReadTest, ReadsEveryFieldAndDropsUnknownKeys) {
  const char* text = R"({
  "extra_root": {"nested": [1, {"deep": null}], "s": "x"},
  "sessions": [
    {
      "tmux_name": "vorda-a-0427-0001",
      "label": "Säge \"ü\" 漢字",
      "label_slug": "s-ge",
      "created_at": "2026-04-27T11:15:02+02:00",
      "last_activity": "2026-04-27T09:15:02.123456789Z",
      "keepalive": true,
      "rc_url": "https://claude.ai/code/session_1",
      "last_pane_size": 18446744073709551615,
      "mode": "interactive",
      "transcript_uuid": "uuid-1",
      "pre_spawn_jsonls": ["p1", "p2"],
      "unknown": [[], {}, true, 1.5, -3]
    }
  ],
  "qx_squad_disabled_at": "2026-04-27T09:15:02.500Z",
  "threads_cse": {"uuid-1": "cse_1", "uuid-2": "cse_2"}
})";
  auto state = parse_state(text);
  ASSERT_TRUE(state.ok()) << state.error().message;
  ASSERT_EQ(state->sessions.size(), 1u);
  const Session& s = state->sessions[0];
  EXPECT_EQ(s.label, "Säge \"ü\" 漢字");
  // 11:15:02+02:00 is stored as the same instant and printed back in UTC as 09:15:02Z.
  EXPECT_EQ(s.created_at.to_rfc3339(), "2026-04-27T09:15:02Z");
  // All nine fractional digits survive, so timestamps keep nanosecond precision.
  EXPECT_EQ(s.last_activity.to_rfc3339(), "2026-04-27T09:15:02.123456789Z");
  EXPECT_TRUE(s.keepalive);
  EXPECT_EQ(s.rc_url, "https://claude.ai/code/session_1");
  // 18446744073709551615 is 2^64 - 1, the top of the u64 range, which must load without overflow.
  EXPECT_EQ(s.last_pane_size, 18446744073709551615ull);
  EXPECT_EQ(s.mode, "interactive");
  EXPECT_EQ(s.transcript_uuid, "uuid-1");
  EXPECT_EQ(s.pre_spawn_jsonls, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(state->qx_squad_disabled_at->to_rfc3339(),
            "2026-04-27T09:15:02.500Z");
  EXPECT_EQ(state->threads_cse,
            (std::map<std::string, std::string>{{"uuid-1", "cse_1"},
                                                {"uuid-2", "cse_2"}}));
  // The unknown keys are gone from what a save writes.
  std::string saved = serialize_state(*state);
  EXPECT_EQ(saved.find("extra_root"), std::string::npos);
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
}

// An explicit null on an optional field reads the same as an absent key.
TEST(StateReadTest, NullableFieldsAcceptNull) {
  auto state = parse_state(
      R"({"sessions":[{"tmux_name":"t","label":"l","label_slug":"s",)"
      R"("created_at":"2026-04-27T09:15:02Z","last_activity":)"
      R"("2026-04-27T09:15:02Z","keepalive":true,"rc_url":null,)"
      R"("last_pane_size":0,"transcript_uuid":null,"pre_spawn_jsonls":null}],)"
      R"("qx_squad_disabled_at":null})");
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_FALSE(state->sessions[0].rc_url.has_value());
  EXPECT_FALSE(state->sessions[0].pre_spawn_jsonls.has_value());
  EXPECT_FALSE(state->qx_squad_disabled_at.has_value());
}

// Columns count from 1, so an empty input reports column 0 and three spaces report column 3. For
// example, in {"sessions":[{"tmux_name":"t"}]} the record's closing brace is character 30. In
// {"sessions":[],"sessions":[]} the second key's closing quote is at column 25. The string
// "yesterday" ends at column 35, where the timestamp parser adds its own message.
TEST(StateReadTest, ErrorsNameTheProblemAndItsPosition) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"{\"sessions\": []} trailing", "trailing characters at line 1 column 18"},
      {"{}\n  tru", "trailing characters at line 2 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"sessions":[)", "EOF while parsing a list at line 1 column 13"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a" "b"})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":x})", "expected value at line 1 column 6"},
      {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
      {R"("x")", "invalid type: string \"x\", expected struct State at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct State at line 1 column 1"},
      // Required fields, reported at the record's closing brace, first
      // missing one in declaration order.
      {R"({"sessions":[{"tmux_name":"t"}]})",
       "missing field `label` at line 1 column 30"},
      {"{\n  \"sessions\": [\n    {\n      \"tmux_name\": \"t\"\n    }\n  ]\n}",
       "missing field `label` at line 5 column 5"},
      {R"({"sessions":[{"tmux_name":"t","label":"l","label_slug":"s",)"
       R"("created_at":"2026-04-27T09:15:02Z",)"
       R"("last_activity":"2026-04-27T09:15:02Z","last_pane_size":1}]})",
       "missing field `keepalive` at line 1 column 153"},
      {R"({"sessions":[{"tmux_name":"t","label":"l","label_slug":"s",)"
       R"("created_at":"2026-04-27T09:15:02Z",)"
       R"("last_activity":"2026-04-27T09:15:02Z","keepalive":true}]})",
       "missing field `last_pane_size` at line 1 column 151"},
      // Duplicates, reported just after the repeated key.
      {R"({"sessions":[],"sessions":[]})",
       "duplicate field `sessions` at line 1 column 25"},
      {R"({"sessions":[{"label":"a","label":"b"}]})",
       "duplicate field `label` at line 1 column 33"},
      // Wrong types, reported after the value (before a container).
      {R"({"sessions":[{"keepalive":"x"}]})",
       "invalid type: string \"x\", expected a boolean at line 1 column 29"},
      {R"({"sessions":[{"label":null}]})",
       "invalid type: null, expected a string at line 1 column 26"},
      {R"({"sessions":[{"label":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 23"},
      {R"({"sessions":[{"last_pane_size":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({"sessions":[{"last_pane_size":1.5}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
      {R"({"sessions":[{"last_pane_size":true}]})",
       "invalid type: boolean `true`, expected u64 at line 1 column 35"},
      {R"({"sessions":null})",
       "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"sessions":{}})",
       "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"sessions":[[]]})",
       "invalid type: sequence, expected struct Session at line 1 column 13"},
      {R"({"threads_cse":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"threads_cse":[]})",
       "invalid type: sequence, expected a map at line 1 column 15"},
      {R"({"sessions":[{"pre_spawn_jsonls":[1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 35"},
      {R"({"qx_squad_disabled_at":"yesterday"})",
       "input contains invalid characters at line 1 column 35"},
      {R"({"qx_squad_disabled_at":false})",
       "invalid type: boolean `false`, expected an RFC 3339 formatted date "
       "and time string at line 1 column 29"},
  };
  // SCOPED_TRACE attaches the input text to any failure. ASSERT_FALSE ends the test before error()
  // could be read from a successful result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto state = parse_state(c.text);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message, c.message);
  }
}

// ---------------------------------------------------------------- writing

TEST(StateWriteTest, EmptyStateLayout) {
  // An empty State still writes all three top-level keys: an empty list, null for the unset time
  // and an empty object, indented by two spaces with no trailing newline.
  EXPECT_EQ(serialize_state(State{}),
            "{\n  \"sessions\": [],\n  \"qx_squad_disabled_at\": null,\n"
            "  \"threads_cse\": {}\n}");
}

// The two sessions show both sides of each optional: rc_url set then null, and transcript_uuid
// null then set. pre_spawn_jsonls has items in the first and is empty in the second, where it is
// written as [] rather than null.
TEST(StateWriteTest, FullLayoutInDeclarationOrder) {
  State state;
  state.sessions.push_back(sample_session());
  Session plain = sample_session();
  plain.tmux_name = "vorda-b-0427-0002";
  plain.keepalive = false;
  plain.rc_url.reset();
  plain.mode = "interactive";
  plain.transcript_uuid = "uuid-9";
  plain.pre_spawn_jsonls = std::vector<std::string>{};
  state.sessions.push_back(plain);
  // Fractions print as 3, 6 or 9 digits. One microsecond needs six, while .250 above keeps three.
  state.qx_squad_disabled_at = ts("2026-04-27T09:15:02.000001Z");
  state.threads_cse["t1"] = "cse_1";

  const char* expected = R"({
  "sessions": [
    {
      "tmux_name": "vorda-pcb-fix-0427-3f9a",
      "label": "PCB fix",
      "label_slug": "pcb-fix",
      "created_at": "2026-04-27T09:15:02Z",
      "last_activity": "2026-04-27T09:15:02.250Z",
      "keepalive": true,
      "rc_url": "https://claude.ai/code/session_abc",
      "last_pane_size": 1234,
      "mode": "rc",
      "transcript_uuid": null,
      "pre_spawn_jsonls": [
        "a",
        "b"
      ]
    },
    {
      "tmux_name": "vorda-b-0427-0002",
      "label": "PCB fix",
      "label_slug": "pcb-fix",
      "created_at": "2026-04-27T09:15:02Z",
      "last_activity": "2026-04-27T09:15:02.250Z",
      "keepalive": false,
      "rc_url": null,
      "last_pane_size": 1234,
      "mode": "interactive",
      "transcript_uuid": "uuid-9",
      "pre_spawn_jsonls": []
    }
  ],
  "qx_squad_disabled_at": "2026-04-27T09:15:02.000001Z",
  "threads_cse": {
    "t1": "cse_1"
  }
})";
  EXPECT_EQ(serialize_state(state), expected);
}

TEST(StateWriteTest, EscapesOnlyQuotesBackslashesAndControls) {
  State state;
  Session s = sample_session();
  s.label = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f") + "é漢🙂";
  state.sessions.push_back(s);
  std::string text = serialize_state(state);
  EXPECT_NE(text.find(R"("label": "q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                      "\x7f"
                      "é漢🙂\""),
            std::string::npos)
      << text;
  // Parsing the written text restores the label byte for byte.
  auto back = parse_state(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->sessions[0].label, s.label);
}

// The output must equal nlohmann's dump(2) of an ordered document built from
// session_to_ordered_json. The labels need escapes, pre_spawn_jsonls is set, absent and empty
// across the three sessions, and one map key contains a newline.
TEST(StateWriteTest, MatchesTheLibraryLayoutAndRepairsInvalidUtf8) {
  State state;
  for (int i = 0; i < 3; ++i) {
    Session s = sample_session();
    s.label = "l\x01\x1f\"\\ é " + std::to_string(i);
    if (i == 1) s.pre_spawn_jsonls.reset();
    if (i == 2) s.pre_spawn_jsonls = std::vector<std::string>{};
    state.sessions.push_back(s);
  }
  state.threads_cse = {{"a", "cse_a"}, {"b\n", "cse_b"}};
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["sessions"] = nlohmann::ordered_json::array();
  for (const Session& s : state.sessions) {
    doc["sessions"].push_back(session_to_ordered_json(s));
  }
  doc["qx_squad_disabled_at"] = nullptr;
  doc["threads_cse"] = state.threads_cse;
  EXPECT_EQ(serialize_state(state), doc.dump(2));

  State broken;
  // The literal is split after \xff because a hex escape would otherwise take the following 'b' as
  // well. The lone 0xff byte is written as U+FFFD (EF BF BD) rather than failing the save.
  broken.threads_cse["k"] = "a\xff" "b";
  EXPECT_NE(serialize_state(broken).find("\"k\": \"a\xEF\xBF\xBD" "b\""),
            std::string::npos);
}

// session_to_ordered_json keeps declaration order. session_to_json builds an nlohmann::json, whose
// object keys sort alphabetically, so its dump starts with created_at.
TEST(StateWriteTest, SessionJsonFormsDifferOnlyInKeyOrder) {
  Session s = sample_session();
  auto ordered = session_to_ordered_json(s);
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "tmux_name", "label", "label_slug", "created_at",
                      "last_activity", "keepalive", "rc_url", "last_pane_size",
                      "mode", "transcript_uuid", "pre_spawn_jsonls"}));
  EXPECT_EQ(ordered.dump().rfind(R"({"tmux_name":"vorda-pcb-fix-0427-3f9a",)", 0),
            0u);
  auto sorted = session_to_json(s);
  EXPECT_EQ(sorted.dump().rfind(R"({"created_at":"2026-04-27T09:15:02Z",)", 0), 0u);
  // Reparsing into nlohmann::json drops key order, so this compares values only.
  EXPECT_EQ(sorted, nlohmann::json::parse(ordered.dump()));
}

// ------------------------------------------------------ load and save files

TEST(StateFileTest, MissingFileLoadsEmptyAndFirstSaveCreatesTheDirectory) {
  // Loading with no state file succeeds with an empty State and creates nothing. The directory
  // appears only on the first save.
  ScopedHome home;
  auto state = load_state();
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_TRUE(state->sessions.empty());
  EXPECT_FALSE(fs::exists(home.dir()));

  ASSERT_TRUE(save_state(*state).ok());
  EXPECT_EQ(home.read_file(),
            "{\n  \"sessions\": [],\n  \"qx_squad_disabled_at\": null,\n"
            "  \"threads_cse\": {}\n}");
  // Both path helpers resolve under HOME to the same paths ScopedHome computes.
  EXPECT_EQ(state_dir().value(), home.dir().string());
  EXPECT_EQ(state_file_path().value(), home.file().string());
}

// The file is written by hand with an offset time, a half-second fraction and unknown keys. A load
// followed by a save changes only those.
TEST(StateFileTest, LoadSaveRoundTripNormalisesOnlyTimestampsAndUnknownKeys) {
  ScopedHome home;
  std::string label = "Grüße aus 東京 — \"quoted\"";
  // The quotes are escaped as \" inside the JSON text, so the loaded label holds plain quotes.
  home.write_file(
      R"({"sessions":[{"tmux_name":"t","label":")" + std::string("Grüße aus 東京 — \\\"quoted\\\"") +
      R"(","label_slug":"s","created_at":"2026-04-27T11:15:02.5+02:00",)"
      R"("last_activity":"2026-04-27T09:15:02Z","keepalive":false,)"
      R"("last_pane_size":3,"junk":1}],"more_junk":{}})");
  auto state = load_state();
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state->sessions[0].label, label);
  ASSERT_TRUE(save_state(*state).ok());
  std::string text = home.read_file();
  EXPECT_NE(text.find("\"label\": \"Grüße aus 東京 — \\\"quoted\\\"\""),
            std::string::npos)
      << text;
  // 11:15:02.5+02:00 becomes 09:15:02.500Z: converted to UTC and padded to three fractional
  // digits.
  EXPECT_NE(text.find("\"created_at\": \"2026-04-27T09:15:02.500Z\""),
            std::string::npos);
  EXPECT_EQ(text.find("junk"), std::string::npos);
  // Saved text ends at the closing brace, with no newline.
  EXPECT_NE(text.back(), '\n');
  // A second cycle changes nothing.
  auto again = load_state();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(save_state(*again).ok());
  EXPECT_EQ(home.read_file(), text);
}

// A parse failure is wrapped as "parse state file <path>", with the parser message as its only
// cause. Invalid UTF-8 and a path that is not a regular file fail before parsing, as "read state
// file <path>".
TEST(StateFileTest, LoadErrorsCarryThePathAndCause) {
  ScopedHome home;
  std::string path = home.file().string();

  home.write_file("");
  auto empty = load_state();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "parse state file " + path);
  EXPECT_EQ(empty.error().causes,
            std::vector<std::string>{"EOF while parsing a value at line 1 column 0"});

  home.write_file(std::string(R"({"sessions":[{"tmux_name":"t"}]})"));
  auto missing = load_state();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "parse state file " + path);
  EXPECT_EQ(missing.error().causes,
            std::vector<std::string>{"missing field `label` at line 1 column 30"});

  // The bad byte sits inside an unknown key's value, yet the whole file is rejected, since UTF-8
  // is checked before the JSON is read.
  home.write_file("{\"sessions\":[],\"x\":\"\xff\"}");
  auto not_utf8 = load_state();
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().message, "read state file " + path);
  EXPECT_EQ(not_utf8.error().causes,
            std::vector<std::string>{"stream did not contain valid UTF-8"});

  // A directory now occupies the state file's path.
  fs::remove(home.file());
  fs::create_directory(home.file());
  auto is_dir = load_state();
  ASSERT_FALSE(is_dir.ok());
  EXPECT_EQ(is_dir.error().message, "read state file " + path);
  EXPECT_EQ(is_dir.error().causes,
            std::vector<std::string>{"not a regular file (a directory)"});
}

// Every public entry point resolves HOME first, so an unset HOME or one that is not valid UTF-8
// makes each of them fail with the same message. Bad bytes are quoted as \xHH and the newline as
// \n. ScopedHome's destructor restores HOME after the loop.
TEST(StateFileTest, HomeProblemsFailEveryOperation) {
  ScopedHome home;
  struct Case {
    const char* home;  // nullptr: unset
    const char* message;
  } cases[] = {
      {nullptr, "environment variable not found"},
      {"/tmp/bad\xff\xfe-home\n",
       "environment variable was not valid unicode: \"/tmp/bad\\xFF\\xFE-home\\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.home == nullptr) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", c.home, 1);
    }
    EXPECT_EQ(state_dir().error().message, c.message);
    EXPECT_EQ(state_file_path().error().message, c.message);
    EXPECT_EQ(load_state().error().message, c.message);
    EXPECT_EQ(save_state(State{}).error().message, c.message);
    EXPECT_EQ(update_state([](State&) { return true; }).error().message,
              c.message);
  }
}

// HOME is a regular file, so making .vorda-rc under it fails with ENOTDIR. The path goes in the
// message and the OS error in the cause.
TEST(StateFileTest, UncreatableStateDirIsReported) {
  ScopedHome home;
  fs::path file_home = home.root() / "plain-file";
  { std::ofstream(file_home) << "x"; }
  ::setenv("HOME", file_home.c_str(), 1);
  auto saved = save_state(State{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message,
            "create state dir " + (file_home / ".vorda-rc").string());
  EXPECT_EQ(saved.error().causes,
            std::vector<std::string>{"Not a directory (os error 20)"});
}

// After the failed rename the error carries the OS error and the occupying directory is untouched.
// The listing shows the temporary file was removed and only state.lock was added.
TEST(StateFileTest, FailedRenameKeepsTheOldFileAndLeavesNoTempFile) {
  ScopedHome home;
  // A non-empty directory in place of state.json makes the rename fail.
  fs::create_directories(home.file() / "occupied");
  State state;
  state.sessions.push_back(sample_session());
  auto saved = save_state(state);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().message.find("os error") != std::string::npos)
      << saved.error().message;
  EXPECT_TRUE(fs::is_directory(home.file() / "occupied"));
  EXPECT_EQ(dir_entries(home.dir()),
            (std::vector<std::string>{"state.json", "state.lock"}));
}

// Temporary files are named state.json.tmp.<pid>.<n>. A save deletes those whose pid names no
// process, and keeps those of live pids and names whose pid part is not a number.
TEST(StateFileTest, SaveRemovesTempFilesOfWritersThatNoLongerExist) {
  ScopedHome home;
  ASSERT_TRUE(save_state(State{}).ok());
  // A child that has exited and been reaped: its number names no process.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = fmt::format("state.json.tmp.{}.3", gone);
  const std::string live = "state.json.tmp.1.7";  // pid 1 always exists
  const std::string other = "state.json.tmp.x.1";
  for (const std::string& name : {dead, live, other}) {
    std::ofstream(home.dir() / name) << "{}";
  }
  // After this save only the reaped child's file is gone.
  ASSERT_TRUE(save_state(State{}).ok());
  EXPECT_EQ(dir_entries(home.dir()),
            (std::vector<std::string>{"state.json", "state.json.tmp.1.7",
                                      "state.json.tmp.x.1", "state.lock"}));
}

// Root ignores mode bits, so the permission failure could not happen.
TEST(StateFileTest, UnwritableDirectoryFailsWithTheSystemError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ScopedHome home;
  ASSERT_TRUE(save_state(State{}).ok());
  std::string before = home.read_file();
  ::chmod(home.dir().c_str(), 0555);
  State state;
  state.sessions.push_back(sample_session());
  // With the directory at mode 0555 the temporary file cannot be created, giving EACCES (13).
  // Permissions are restored before any ASSERT can end the test early, so the temporary tree can
  // still be removed.
  auto saved = save_state(state);
  ::chmod(home.dir().c_str(), 0755);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "Permission denied (os error 13)");
  // The failed save leaves the previous file byte-identical.
  EXPECT_EQ(home.read_file(), before);
}

// ------------------------------------------------------------ update_state

TEST(UpdateStateTest, AppliesTheChangeAndSkipsTheSaveWhenAsked) {
  // A callback that returns false skips the save, so on first use no file is written.
  ScopedHome home;
  ASSERT_TRUE(update_state([](State&) { return false; }).ok());
  EXPECT_FALSE(fs::exists(home.file()));

  ASSERT_TRUE(update_state([](State& s) {
                s.sessions.push_back(sample_session());
                return true;
              }).ok());
  // This cycle sees the session stored by the previous one, so each cycle loads the saved file
  // before calling the callback.
  ASSERT_TRUE(update_state([](State& s) {
                EXPECT_EQ(s.sessions.size(), 1u);
                s.sessions[0].label = "renamed";
                return true;
              }).ok());
  auto state = load_state();
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions[0].label, "renamed");
  // Only the state file and the lock remain; no temporary files.
  EXPECT_EQ(dir_entries(home.dir()),
            (std::vector<std::string>{"state.json", "state.lock"}));
}

// A parse failure ends the cycle before the callback runs, and the malformed file is left as it
// was.
TEST(UpdateStateTest, LoadErrorIsReturnedAndNothingIsWritten) {
  ScopedHome home;
  home.write_file("{\"sessions\": [oops]}");
  bool called = false;
  auto result = update_state([&](State&) {
    called = true;
    return true;
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "parse state file " + home.file().string());
  EXPECT_FALSE(called);
  EXPECT_EQ(home.read_file(), "{\"sessions\": [oops]}");
}

// Calling save_state from inside the update_state callback on the same thread must complete rather
// than block.
TEST(UpdateStateTest, NestedSaveOnTheSameThreadDoesNotDeadlock) {
  ScopedHome home;
  ASSERT_TRUE(update_state([](State& s) {
                State inner;
                inner.threads_cse["a"] = "cse_a";
                EXPECT_TRUE(save_state(inner).ok());
                s.threads_cse["b"] = "cse_b";
                return true;
              }).ok());
  auto state = load_state();
  ASSERT_TRUE(state.ok());
  // The outer cycle saves last, over the inner save.
  EXPECT_EQ(state->threads_cse,
            (std::map<std::string, std::string>{{"b", "cse_b"}}));
}

// A no-change cycle on first use leaves even the state directory absent. Once something is stored,
// a later no-change cycle keeps the file.
TEST(UpdateStateTest, NoChangeOnFirstUseLeavesNoFiles) {
  ScopedHome home;
  const fs::path dir = home.file().parent_path();
  ASSERT_FALSE(fs::exists(dir));
  ASSERT_TRUE(update_state([](State&) { return false; }).ok());
  EXPECT_FALSE(fs::exists(dir));

  // Once something is stored, the directory stays whatever a later cycle does.
  ASSERT_TRUE(update_state([](State& s) {
                s.threads_cse["a"] = "cse_a";
                return true;
              }).ok());
  ASSERT_TRUE(update_state([](State&) { return false; }).ok());
  EXPECT_TRUE(fs::exists(home.file()));
}

// ------------------------------------------------------- lookups and time

TEST(SessionLookupTest, MatchesExactNameOrSlugFirstInListWins) {
  // Matching is exact against tmux_name or label_slug, walking the list in order. Case
  // differences, a trailing space, a name prefix and the empty string all miss.
  State state;
  Session a;
  a.tmux_name = "vorda-x-0427-0001";
  a.label_slug = "target";
  Session b;
  b.tmux_name = "target";
  b.label_slug = "other";
  state.sessions = {a, b};

  struct Case {
    const char* target;
    const char* found;  // tmux name, or nullptr
  } cases[] = {
      {"target", "vorda-x-0427-0001"},  // a's slug comes before b's name
      {"vorda-x-0427-0001", "vorda-x-0427-0001"},
      {"other", "target"},
      {"Target", nullptr},
      {"target ", nullptr},
      {"vorda-x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // std::as_const selects the const overload. The call after the swap uses the non-const one.
    const Session* found = find_session(std::as_const(state), c.target);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->tmux_name, c.found);
    }
  }
  // With b first, "target" now hits b's tmux_name before reaching a's slug.
  std::swap(state.sessions[0], state.sessions[1]);
  EXPECT_EQ(find_session(state, "target")->tmux_name, "target");
  // A string that is neither the session's name nor its slug does not match it.
  EXPECT_FALSE(session_matches(a, "PCB fix"));
}

// Removed tmux names come back in list order, and the remaining sessions keep their order. A
// predicate that removes nothing returns an empty list.
TEST(SessionLookupTest, RemoveSessionsIfKeepsTheRestInOrder) {
  State state;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    Session s;
    s.tmux_name = name;
    s.keepalive = std::string_view(name) == "b" || std::string_view(name) == "d";
    state.sessions.push_back(s);
  }
  auto names = [](const State& st) {
    std::vector<std::string> out;
    for (const Session& s : st.sessions) out.push_back(s.tmux_name);
    return out;
  };
  EXPECT_EQ(remove_sessions_if(state, [](const Session& s) { return s.keepalive; }),
            (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(names(state), (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_TRUE(remove_sessions_if(state, [](const Session&) { return false; }).empty());
  EXPECT_EQ(names(state), (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(remove_sessions_if(state, [](const Session&) { return true; }),
            (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_TRUE(state.sessions.empty());
}

// The gap is truncated to whole seconds, then to whole minutes, both toward zero, and turns
// negative when last_activity is later than now. For example, 11:59:01 is 59 s before noon and
// gives 0. 12:01:59.9 is 119.9 s ahead, so it becomes -119 s and then -1.
TEST(IdleMinutesTest, TruncatesSecondsThenMinutesTowardZero) {
  Timestamp now = ts("2026-04-27T12:00:00Z");
  struct Case {
    const char* last_activity;
    long long minutes;
  } cases[] = {
      {"2026-04-27T12:00:00Z", 0},      {"2026-04-27T11:59:01Z", 0},
      {"2026-04-27T11:59:00Z", 1},      {"2026-04-27T11:58:00.001Z", 1},
      {"2026-04-27T10:00:00Z", 120},    {"2026-04-26T12:00:00Z", 1440},
      {"2026-04-27T12:00:59Z", 0},      {"2026-04-27T12:01:00Z", -1},
      {"2026-04-27T12:01:59.9Z", -1},   {"2026-04-27T12:02:00Z", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_activity);
    Session s;
    s.last_activity = ts(c.last_activity);
    EXPECT_EQ(idle_minutes(s, now), c.minutes);
  }
}

}  // namespace
}  // namespace vorda
