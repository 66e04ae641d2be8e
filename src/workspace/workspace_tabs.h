// Opening the daemon's pages as webview tabs of the user's Halvane workspace
// through the workspace's command-line tool `vorda-cli`, never on top of the
// code editor.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vorda {

// The panel type of the code editor (VSCode) tab.
inline constexpr std::string_view kVscodePanelType =
    "vorda/a1b2c3d4-eeee-4000-a000-00000000000e";

// A hanging workspace tool must not hold a daemon worker for ever; after
// this long a call counts as failed ("timed out after 30s").
inline constexpr std::chrono::seconds kWorkspaceToolTimeout{30};

struct LayoutLeaf {
  std::string id;
  bool is_vscode = false;

  friend bool operator==(const LayoutLeaf&, const LayoutLeaf&) = default;
};

// Appends the panes under `node`, depth first ("first" before "second").
// Panes without a non-empty string id are skipped.
void collect_layout_leaves(const nlohmann::json& node,
                           std::vector<LayoutLeaf>& leaves);

// The pane choice for one layout document (the text `vorda-cli halvane
// workspace get` printed): the first pane that is not the code editor.
Result<std::string> choose_panel_in_layout(std::string_view layout_text);

// Reads the workspace layout and chooses a pane for a new tab.
Result<std::string> choose_workspace_panel();

// "data:image/svg+xml;base64," and the served icon.svg in Base64.
std::string workspace_tab_icon();

// Opens (or refreshes, keyed by `name`) a webview tab showing `url`; returns
// the id of the pane that shows it.
Result<std::string> open_workspace_tab(const std::string& name,
                                       const std::string& url);

}  // namespace vorda
