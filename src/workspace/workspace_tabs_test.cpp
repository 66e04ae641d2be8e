/*
 * Tests how a workspace layout tree is read, which pane a tab gets opened in, the tab icon's data
 * URI, and the whole open-tab sequence. Layouts are JSON trees built with the pane and split
 * helpers below: leaves carry an id and optional tabs, and splits carry optional first and second
 * children. collect_layout_leaves flattens a tree into leaves, and choose_panel_in_layout parses
 * layout text and picks from those leaves. The fixture runs open_workspace_tab against a vorda-cli
 * symlinked into a private bin directory, with HOME and PATH pointing into a temporary directory.
 * It steers that tool through a behaviour file and a layout file in HOME, and reads back each call
 * from a log there.
 */
#include "workspace/workspace_tabs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "assets.h"
#include "test_support.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Per the cases below, a tab whose panelType equals kVscodePanelType marks its pane as an editor
// pane; any other panelType, such as the terminal one, does not.
const json kEditorTab = {{"panelType", std::string(kVscodePanelType)}};
const json kTerminalTab = {{"panelType", "terminal"}};

// Passing a null tabs value leaves the tabs key out entirely, so a test can build a pane with no
// tabs key. The id is taken as any JSON value, which lets the tests build empty, numeric and null
// ids.
json pane(json id, json tabs) {
  json node = {{"type", "leaf"}, {"id", std::move(id)}};
  if (!tabs.is_null()) node["tabs"] = std::move(tabs);
  return node;
}

// A null child is left out, so a split can be built with a missing first or second key.
json split(json first, json second) {
  json node = {{"type", "split"}};
  if (!first.is_null()) node["first"] = std::move(first);
  if (!second.is_null()) node["second"] = std::move(second);
  return node;
}

// The cases pin down several rules. A root that is not an object yields nothing, and the first
// subtree is walked before the second. Empty, numeric or missing ids are dropped. A leaf's own
// children are not walked. The type is compared exactly, so "LEAF" is treated as a split, and that
// split contributes nothing because it has no children.
TEST(CollectLayoutLeavesTest, DepthFirstPanesWithTheirEditorMark) {
  struct Case {
    const char* what;
    json node;
    std::vector<LayoutLeaf> leaves;
  } cases[] = {
      {"not an object", json::array({pane("a", json::array())}), {}},
      {"single pane", pane("a", json::array({kTerminalTab})), {{"a", false}}},
      {"first subtree before second",
       split(split(pane("a", json::array()), pane("b", json::array())),
             pane("c", json::array({kEditorTab}))),
       {{"a", false}, {"b", false}, {"c", true}}},
      {"editor among other tabs",
       pane("a", json::array({kTerminalTab, kEditorTab})),
       {{"a", true}}},
      {"no tabs key", pane("a", nullptr), {{"a", false}}},
      {"tabs not an array", pane("a", kEditorTab), {{"a", false}}},
      {"tabs that are not objects",
       pane("a",
            json::array({"vorda/a1b2c3d4-eeee-4000-a000-00000000000e", 7})),
       {{"a", false}}},
      {"panelType not a string",
       pane("a", json::array({{{"panelType", 1}}})),
       {{"a", false}}},
      {"empty, numeric and missing ids are skipped",
       split(split(pane("", json::array()), pane(5, json::array())),
             split(json{{"type", "leaf"}}, pane("d", json::array()))),
       {{"d", false}}},
      {"a pane's children are never visited",
       [] {
         // The extra "first" key on a leaf shows that collection stops at a leaf and does not
         // descend into it.
         json p = pane("outer", json::array());
         p["first"] = pane("inner", json::array());
         return p;
       }(),
       {{"outer", false}}},
      {"type other than leaf is a split",
       split(json{{"type", "LEAF"}, {"id", "x"}}, pane("y", json::array())),
       {{"y", false}}},
      {"missing second child",
       split(pane("a", json::array()), nullptr),
       {{"a", false}}},
  };
  for (const auto& c : cases) {
    // All cases share one loop, so the case name is attached to any failure message.
    SCOPED_TRACE(c.what);
    std::vector<LayoutLeaf> leaves;
    // Leaves are appended to an out-parameter that starts empty here.
    collect_layout_leaves(c.node, leaves);
    EXPECT_EQ(leaves, c.leaves);
  }
}

// The result is the first pane in depth-first order that has an id and no editor tab. The two
// errors are distinct: when no leaf with an id remains, the message is "no leaves"; when leaves
// remain but all are editor panes, the message is the all-editor one. For example, in "id-less
// pane is never chosen", the unnamed pane is dropped, leaving only the editor pane, which gives
// the all-editor error.
TEST(ChoosePanelInLayoutTest, FirstNonEditorPaneOrTheMatchingError) {
  const std::string all_editor =
      "all panes are VSCode; refusing to cover the editor. Open a webview "
      "pane in Halvane first.";
  struct Case {
    const char* what;
    std::string layout;
    std::optional<std::string> panel;  // nullopt: the error below
    std::string error;
  } cases[] = {
      {"editor first, terminal second",
       json{{"root", split(pane("ed", json::array({kEditorTab})),
                           pane("term", json::array({kTerminalTab})))}}
           .dump(),
       "term", ""},
      {"trailing white space allowed",
       json{{"root", pane("p", json::array())}}.dump() + " \n\t", "p", ""},
      {"id-less pane is never chosen",
       json{{"root", split(pane("ed", json::array({kEditorTab})),
                           pane(nullptr, json::array()))}}
           .dump(),
       std::nullopt, all_editor},
      {"only editor panes",
       json{{"root", pane("ed", json::array({kEditorTab}))}}.dump(),
       std::nullopt, all_editor},
      {"no root", R"({"layout": {}})", std::nullopt,
       "no leaves in workspace layout"},
      {"top level not an object", R"([{"type": "leaf", "id": "a"}])",
       std::nullopt, "no leaves in workspace layout"},
      {"only id-less panes", json{{"root", pane("", json::array())}}.dump(),
       std::nullopt, "no leaves in workspace layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The input is whole JSON document text with a "root" key, not a parsed tree; trailing white
    // space after the document is accepted.
    auto chosen = choose_panel_in_layout(c.layout);
    if (c.panel) {
      ASSERT_TRUE(chosen.ok()) << chosen.error().message;
      EXPECT_EQ(*chosen, *c.panel);
    } else {
      ASSERT_FALSE(chosen.ok());
      EXPECT_EQ(chosen.error().message, c.error);
      // These errors carry no cause chain; open_workspace_tab wraps them as causes under its own
      // message.
      EXPECT_TRUE(chosen.error().causes.empty());
    }
  }
}

// The input is truncated JSON. The message keeps the reader's "parse error" wording, but the
// library's "[json.exception" prefix does not appear in it.
TEST(ChoosePanelInLayoutTest, NotJsonFailsWithTheReadersMessage) {
  auto chosen = choose_panel_in_layout("{\"root\": ");
  ASSERT_FALSE(chosen.ok());
  EXPECT_NE(chosen.error().message.find("parse error"), std::string::npos)
      << chosen.error().message;
  EXPECT_EQ(chosen.error().message.find("[json.exception"), std::string::npos);
}

TEST(WorkspaceTabIconTest, IsTheServedIconInStandardBase64) {
  const std::string icon = workspace_tab_icon();
  const std::string prefix = "data:image/svg+xml;base64,";
  // rfind with position 0 matches only at the start, so this checks for a prefix.
  ASSERT_EQ(icon.rfind(prefix, 0), 0u);
  const std::string encoded = icon.substr(prefix.size());
  const std::string_view svg = embedded_asset("icon.svg");
  ASSERT_FALSE(svg.empty());
  // Padded base64 has 4 characters for every 3 bytes, rounded up. For example, a 10-byte SVG gives
  // 4 * ((10 + 2) / 3) = 16 characters.
  EXPECT_EQ(encoded.size(), 4 * ((svg.size() + 2) / 3));
  EXPECT_EQ(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                "0123456789+/="),
            std::string::npos);
  // The encoded length is enough room, since decoding yields at most three bytes per four
  // characters.
  std::string decoded(encoded.size(), '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  // EVP_DecodeBlock returns a negative count on malformed input.
  ASSERT_GE(n, 0);
  // EVP_DecodeBlock keeps the zero bytes that stand for the closing "=".
  decoded.resize(svg.size());
  EXPECT_EQ(decoded, svg);
  // Padding appears only when the length is not a multiple of 3. For example, 10 bytes leave 1
  // byte over, and the last group ends in "==".
  if (svg.size() % 3 != 0) {
    EXPECT_EQ(encoded.back(), '=');
  }
}

// Runs the real tool calls against the vorda-cli stand-in in a private HOME
// and PATH.
class OpenWorkspaceTabTest : public ::testing::Test {
 protected:
  // HOME and PATH are redirected so the code under test finds vorda-cli only in the private bin
  // directory, ahead of the system directories.
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "home");
    home_.emplace("HOME", (root_ / "home").string());
    path_.emplace("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
  }

  // The symlink points at the test tree's standins/vorda-cli. The "tool missing" case skips this
  // step, so no vorda-cli is found on PATH.
  void install_standin() {
    fs::create_symlink(fs::path(VORDA_TEST_DIR) / "standins" / "vorda-cli",
                       root_ / "bin" / "vorda-cli");
  }
  // Binary mode writes the text byte for byte, with no newline translation.
  void write_home_file(const std::string& name, const std::string& text) {
    std::ofstream(root_ / "home" / name, std::ios::binary) << text;
  }
  // Per the cases, keys name a subcommand (workspace-get, open-or-refresh, refresh), and each maps
  // to the exit code and stderr it should produce.
  void behave(const json& behaviour) {
    write_home_file("vorda-cli-behaviour.json", behaviour.dump());
  }
  // Each log line is one JSON array holding the arguments of one call. A missing log opens as a
  // failed stream and yields no calls.
  std::vector<json> calls() {
    std::vector<json> out;
    std::ifstream in(root_ / "home" / "vorda-cli-standin.log");
    for (std::string line; std::getline(in, line);) {
      out.push_back(json::parse(line));
    }
    return out;
  }

  // dir_ is declared before root_, so it is constructed first; root_ is initialised from
  // dir_.path().
  testing_support::TempDir dir_{"vorda-tabs-test"};
  const fs::path root_ = dir_.path();

 private:
  std::optional<testing_support::ScopedEnv> home_, path_;
};

// This is the top-level message for every failure up to and including the pane choice; the
// specific reason sits in the causes.
const char* const kNoPane =
    "no non-VSCode pane available — open a webview pane in Halvane first";

// With the editor pane first and the terminal second, "term" is chosen. The tool then receives the
// layout query, an open in that pane carrying the icon, and a refresh by tab name, in that order.
TEST_F(OpenWorkspaceTabTest, RunsGetThenOpenOrRefreshThenRefresh) {
  install_standin();
  write_home_file(
      "vorda-cli-layout.json",
      json{{"root", split(pane("ed", json::array({kEditorTab})),
                          pane("term", json::array({kTerminalTab})))}}
          .dump());
  auto panel = open_workspace_tab("RC · demo", "http://127.0.0.1:1/chat");
  ASSERT_TRUE(panel.ok()) << panel.error().message;
  EXPECT_EQ(*panel, "term");
  const std::vector<json> expected = {
      json{"halvane", "workspace", "get"},
      json{"halvane", "webview", "open-or-refresh", "--name", "RC · demo",
           "--url", "http://127.0.0.1:1/chat", "--panel-id", "term",
           "--display-icon", workspace_tab_icon()},
      json{"halvane", "webview", "refresh", "--name", "RC · demo"},
  };
  EXPECT_EQ(calls(), expected);
}

// The calls field shows how far the sequence got. With 0, nothing was launched; with 1, it stopped
// after the layout query; with 2, it stopped after open-or-refresh. Stderr from workspace get is
// kept exactly as written. An open-or-refresh failure gets its own message, with trimmed stderr
// and no causes.
TEST_F(OpenWorkspaceTabTest, FailuresCarryTheirCauseChain) {
  struct Case {
    const char* what;
    bool installed;
    json behaviour;
    std::string layout;  // empty: the stand-in's default layout
    std::string message;
    std::vector<std::string> causes;
    size_t calls;
  } cases[] = {
      {"tool missing",
       false,
       json::object(),
       "",
       kNoPane,
       {"vorda-cli halvane workspace get",
        "No such file or directory (os error 2)"},
       0},
      {"workspace get fails, stderr kept untrimmed",
       true,
       {{"workspace-get", {{"exit", 3}, {"stderr", " not connected\n"}}}},
       "",
       kNoPane,
       {"workspace get failed:  not connected\n"},
       1},
      {"no leaves",
       true,
       json::object(),
       R"({"root": null})",
       kNoPane,
       {"no leaves in workspace layout"},
       1},
      {"only the editor",
       true,
       json::object(),
       json{{"root", pane("ed", json::array({kEditorTab}))}}.dump(),
       kNoPane,
       {"all panes are VSCode; refusing to cover the editor. Open a webview "
        "pane in Halvane first."},
       1},
      {"open-or-refresh fails, stderr trimmed",
       true,
       {{"open-or-refresh", {{"exit", 1}, {"stderr", "\n  pane gone  \n"}}}},
       "",
       "vorda-cli halvane webview open-or-refresh failed: pane gone",
       {},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting home and the link on each case keeps one case's log, behaviour and layout from
    // leaking into the next.
    fs::remove_all(root_ / "home");
    fs::create_directories(root_ / "home");
    fs::remove(root_ / "bin" / "vorda-cli");
    if (c.installed) install_standin();
    behave(c.behaviour);
    // With no layout written, the tool's default layout is used; in the last test below, that
    // default yields "pane-terminal".
    if (!c.layout.empty()) write_home_file("vorda-cli-layout.json", c.layout);
    auto panel = open_workspace_tab("Vorda RC", "http://127.0.0.1:9/");
    ASSERT_FALSE(panel.ok());
    EXPECT_EQ(panel.error().message, c.message);
    EXPECT_EQ(panel.error().causes, c.causes);
    EXPECT_EQ(calls().size(), c.calls);
  }
}

// When the layout text is not JSON, the reader's parse message becomes the single cause under
// kNoPane.
TEST_F(OpenWorkspaceTabTest, NotJsonLayoutIsTheCause) {
  install_standin();
  write_home_file("vorda-cli-layout.json", "not json");
  auto panel = open_workspace_tab("Vorda RC", "http://127.0.0.1:9/");
  ASSERT_FALSE(panel.ok());
  EXPECT_EQ(panel.error().message, kNoPane);
  ASSERT_EQ(panel.error().causes.size(), 1u);
  EXPECT_NE(panel.error().causes[0].find("parse error"), std::string::npos);
}

// A failing refresh does not fail the call: the chosen pane is still returned after all three
// calls.
TEST_F(OpenWorkspaceTabTest, FailedRefreshStillReturnsThePanel) {
  install_standin();
  behave({{"refresh", {{"exit", 2}, {"stderr", "no such tab"}}}});
  auto panel = open_workspace_tab("Vorda RC", "http://127.0.0.1:9/");
  ASSERT_TRUE(panel.ok()) << panel.error().message;
  EXPECT_EQ(*panel, "pane-terminal");
  EXPECT_EQ(calls().size(), 3u);
}

}  // namespace
}  // namespace vorda
