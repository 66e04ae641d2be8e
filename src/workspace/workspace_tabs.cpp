/*
 * Opens the daemon's pages as webview tabs in the Halvane workspace by running vorda-cli. The
 * layout printed by "halvane workspace get" is parsed as JSON and its split tree is walked depth
 * first. The first pane without a VSCode tab is chosen, and a webview is then opened or refreshed
 * in it with a Base64 SVG data-URL icon. Every tool run goes through one helper that gives the
 * child a null stdin and a shared timeout.
 */
#include "workspace/workspace_tabs.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "assets.h"
#include "process.h"
#include "text_util.h"

namespace vorda {
namespace {

Result<ProcessOutcome> run_vorda_cli(std::vector<std::string> args) {
  ProcessSpec job;
  job.argv.reserve(args.size() + 1);
  job.argv.push_back("vorda-cli");
  for (auto& a : args) job.argv.push_back(std::move(a));
  // A null stdin means the child cannot wait on input that will never arrive, so only the timeout
  // bounds its run.
  job.stdin_mode = StreamMode::kNull;
  job.timeout = kWorkspaceToolTimeout;
  return run_process(job);
}

bool has_vscode_tab(const nlohmann::json& pane) {
  auto tabs = pane.find("tabs");
  if (tabs == pane.end() || !tabs->is_array()) return false;
  for (const auto& tab : *tabs) {
    // Malformed tab entries are skipped rather than failing the whole layout.
    if (!tab.is_object()) continue;
    auto type = tab.find("panelType");
    if (type != tab.end() && type->is_string() &&
        type->get_ref<const std::string&>() == kVscodePanelType) {
      return true;
    }
  }
  return false;
}

std::string base64(std::string_view bytes) {
  // Base64 turns every 3 input bytes, the last group padded, into 4 characters. For example, 5
  // bytes give 4·((5+2)/3) = 8 characters. The buffer is then cut to the count that
  // EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the reader's own words start after it.
std::string json_reader_message(const std::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

void collect_layout_leaves(const nlohmann::json& node,
                           std::vector<LayoutLeaf>& leaves) {
  // A leaf returns without visiting children. Other objects recurse into "first" before "second",
  // so a pane on the left or top of a split comes first. Scalars and arrays contribute nothing.
  if (!node.is_object()) return;
  auto type = node.find("type");
  if (type != node.end() && type->is_string() &&
      type->get_ref<const std::string&>() == "leaf") {
    LayoutLeaf leaf;
    auto id = node.find("id");
    if (id != node.end() && id->is_string()) leaf.id = id->get<std::string>();
    leaf.is_vscode = has_vscode_tab(node);
    if (!leaf.id.empty()) leaves.push_back(std::move(leaf));
    return;
  }
  for (const char* child : {"first", "second"}) {
    auto it = node.find(child);
    if (it != node.end()) collect_layout_leaves(*it, leaves);
  }
}

Result<std::string> choose_panel_in_layout(std::string_view layout_text) {
  nlohmann::json layout;
  try {
    layout = nlohmann::json::parse(layout_text);
  } catch (const std::exception& e) {
    return Error(json_reader_message(e));
  }
  std::vector<LayoutLeaf> leaves;
  // A document that parses but has no object "root" yields no leaves, and this is reported as the
  // same error as an empty tree.
  if (layout.is_object()) {
    auto root = layout.find("root");
    if (root != layout.end()) collect_layout_leaves(*root, leaves);
  }
  if (leaves.empty()) return Error("no leaves in workspace layout");
  // Panes are tried in walk order. For example, first = VSCode leaf "a" and second = leaf "b"
  // gives "b".
  for (const auto& leaf : leaves) {
    if (!leaf.is_vscode) return leaf.id;
  }
  return Error(
      "all panes are VSCode; refusing to cover the editor. Open a webview "
      "pane in Halvane first.");
}

Result<std::string> choose_workspace_panel() {
  auto run = run_vorda_cli({"halvane", "workspace", "get"});
  // Two failure kinds are kept apart: the tool could not be run or timed out, or it ran and exited
  // unsuccessfully, in which case its stderr is decoded lossily.
  if (!run.ok()) {
    return Error::wrap("vorda-cli halvane workspace get", run.error());
  }
  if (!run->success()) {
    return Error("workspace get failed: " + utf8_lossy(run->err));
  }
  return choose_panel_in_layout(run->out);
}

std::string workspace_tab_icon() {
  return "data:image/svg+xml;base64," + base64(embedded_asset("icon.svg"));
}

Result<std::string> open_workspace_tab(const std::string& name,
                                       const std::string& url) {
  // The pane is chosen before anything is opened, so a workspace showing only the editor gets no
  // tab at all.
  auto panel = choose_workspace_panel();
  if (!panel.ok()) {
    return Error::wrap(
        "no non-VSCode pane available — open a webview pane in Halvane first",
        panel.error());
  }
  auto opened = run_vorda_cli({"halvane", "webview", "open-or-refresh",
                               "--name", name, "--url", url, "--panel-id",
                               *panel, "--display-icon", workspace_tab_icon()});
  if (!opened.ok()) {
    return Error::wrap("running vorda-cli halvane webview open-or-refresh",
                       opened.error());
  }
  if (!opened->success()) {
    return Error("vorda-cli halvane webview open-or-refresh failed: " +
                 std::string(trim(utf8_lossy(opened->err))));
  }
  // Makes an existing tab of that name reload; whether it worked does not
  // matter, the tab already shows the URL.
  (void)run_vorda_cli({"halvane", "webview", "refresh", "--name", name});
  // The returned pane is the one passed as --panel-id.
  return std::move(*panel);
}

}  // namespace vorda
