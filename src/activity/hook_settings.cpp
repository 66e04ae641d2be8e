#include "activity/hook_settings.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text_util.h"
#include "tmux/launch.h"

namespace vorda {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kProgramName = "vorda-rc";
constexpr std::string_view kHookArgument = "hook";

// One shell word without expansions: plain characters, '…' and "…" quoted
// parts and backslash escapes, joined. Nothing when it is not one word.
std::optional<std::string> shell_word(std::string_view text) {
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        word += text[j];
      }
      if (j >= text.size()) return std::nullopt;
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      word += text[++i];
    } else if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' ||
               c == '|' || c == '$' || c == '`') {
      return std::nullopt;
    } else {
      word += c;
    }
  }
  return word;
}

bool is_vorda_hook_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  auto type = entry.find("type");
  auto command = entry.find("command");
  return type != entry.end() && type->is_string() && *type == "command" &&
         command != entry.end() && command->is_string() &&
         is_vorda_hook_command(command->get_ref<const std::string&>());
}

// The entries of a group, when it has the shape the assistant reads.
Json* group_hooks(Json& group) {
  if (!group.is_object()) return nullptr;
  auto it = group.find("hooks");
  if (it == group.end() || !it->is_array()) return nullptr;
  return &*it;
}

// Whether a group's entries run for every tool, notification and source:
// no matcher, or "" or "*".
bool matches_everything(const Json& group) {
  auto it = group.find("matcher");
  if (it == group.end() || it->is_null()) return true;
  return it->is_string() && (*it == "" || *it == "*");
}

// Takes this program's entries out of an event's groups (only those under
// a matcher when `scoped_only`), and the groups this left empty. Returns
// how many entries went.
int remove_entries(Json& groups, bool scoped_only) {
  int removed = 0;
  for (std::size_t g = 0; g < groups.size();) {
    Json* entries = group_hooks(groups[g]);
    if (entries == nullptr || (scoped_only && matches_everything(groups[g]))) {
      ++g;
      continue;
    }
    int removed_in_group = 0;
    for (std::size_t e = 0; e < entries->size();) {
      if (is_vorda_hook_entry((*entries)[e])) {
        entries->erase(e);
        ++removed_in_group;
      } else {
        ++e;
      }
    }
    removed += removed_in_group;
    if (removed_in_group > 0 && entries->empty()) {
      groups.erase(g);
    } else {
      ++g;
    }
  }
  return removed;
}

Result<Json*> hooks_object(Json& settings, bool create) {
  if (!settings.is_object()) return Error("the settings are not an object");
  auto it = settings.find("hooks");
  if (it == settings.end()) {
    if (!create) return static_cast<Json*>(nullptr);
    settings["hooks"] = Json::object();
    return &settings["hooks"];
  }
  if (!it->is_object()) return Error("\"hooks\" is not an object");
  return &*it;
}

}  // namespace

std::string hook_command_line(const std::string& executable) {
  const bool plain =
      !executable.empty() && executable.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                 "TUVWXYZ0123456789/._+-") == std::string::npos;
  return fmt::format("{} {}", plain ? executable : shell_quote(executable),
                     kHookArgument);
}

bool is_vorda_hook_command(std::string_view command) {
  command = trim(command);
  const std::string suffix = fmt::format(" {}", kHookArgument);
  if (!command.ends_with(suffix)) return false;
  command.remove_suffix(suffix.size());
  auto program = shell_word(trim(command));
  if (!program || program->empty()) return false;
  const std::size_t slash = program->rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(*program)
                                 : std::string_view(*program).substr(slash + 1);
  return name == kProgramName;
}

std::vector<std::string_view> hook_events_for(
    const std::optional<CliVersion>& version) {
  const CliVersion known = version.value_or(kEveryTwoX);
  std::vector<std::string_view> events;
  for (const HookEventSince& event : kHookEventTable) {
    if (event.since <= known) events.push_back(event.name);
  }
  return events;
}

Result<HookChange> add_vorda_hooks(Json& settings, const std::string& command,
                                   const std::vector<std::string_view>& events,
                                   OtherEvents others) {
  // Checked first, so that a refusal leaves the document as it was.
  {
    auto existing = hooks_object(settings, /*create=*/false);
    if (!existing) return existing.error();
    if (*existing != nullptr) {
      for (std::string_view event : events) {
        auto it = (*existing)->find(std::string(event));
        if (it != (*existing)->end() && !it->is_array()) {
          return Error(fmt::format("\"hooks\".\"{}\" is not an array", event));
        }
      }
    }
  }
  auto hooks = hooks_object(settings, /*create=*/true);
  if (!hooks) return hooks.error();

  HookChange change;
  if (others == OtherEvents::kRemove) {
    // An event the installed assistant does not know must not be named at
    // all, so this program's entries on it go (an older install may have
    // added them for a newer assistant).
    for (auto event = (*hooks)->begin(); event != (*hooks)->end();) {
      const bool wanted =
          std::find(events.begin(), events.end(), event.key()) != events.end();
      const int removed_here =
          wanted || !event->is_array()
              ? 0
              : remove_entries(event.value(), /*scoped_only=*/false);
      change.removed += removed_here;
      if (removed_here > 0 && event->empty()) {
        event = (*hooks)->erase(event);
      } else {
        ++event;
      }
    }
  }
  for (std::string_view event_name : events) {
    Json& groups = (**hooks)[std::string(event_name)];
    if (groups.is_null()) groups = Json::array();
    // Entries under a matcher ("startup", "Bash") fire for that source or
    // tool only; the catch-all entry below replaces them.
    change.removed += remove_entries(groups, /*scoped_only=*/true);
    bool present = false;
    bool updated = false;
    for (Json& group : groups) {
      Json* entries = group_hooks(group);
      if (entries == nullptr || !matches_everything(group)) continue;
      for (Json& entry : *entries) {
        if (!is_vorda_hook_entry(entry)) continue;
        present = true;
        if (entry["command"] != command) {
          entry["command"] = command;
          updated = true;
        }
      }
    }
    if (updated) ++change.updated;
    if (present) continue;
    Json entry = Json::object();
    entry["type"] = "command";
    entry["command"] = command;
    entry["timeout"] = kHookTimeoutSeconds;
    Json group = Json::object();
    group["hooks"] = Json::array({std::move(entry)});
    groups.push_back(std::move(group));
    ++change.added;
  }
  return change;
}

Result<HookChange> remove_vorda_hooks(Json& settings) {
  auto hooks = hooks_object(settings, /*create=*/false);
  if (!hooks) return hooks.error();
  HookChange change;
  if (*hooks == nullptr) return change;

  Json& events = **hooks;
  for (auto event = events.begin(); event != events.end();) {
    if (!event->is_array()) {
      ++event;
      continue;
    }
    const int removed_here = remove_entries(event.value(), /*scoped_only=*/false);
    change.removed += removed_here;
    if (removed_here > 0 && event->empty()) {
      event = events.erase(event);
    } else {
      ++event;
    }
  }
  if (change.removed > 0 && events.empty()) settings.erase("hooks");
  return change;
}

}  // namespace vorda
