#include "activity/hook_activity.h"

namespace vorda {
namespace {

constexpr const char* kCompactingDetail = "compacting";
// A compaction the user asked for with /compact ends at the prompt; one the
// assistant started by itself carries on with the turn.
constexpr const char* kManualCompactDetail = "compacting (manual)";

struct Move {
  ActivityState state;
  std::optional<std::string> detail;
};

bool busy(ActivityState state) {
  return state == ActivityState::kWorking || state == ActivityState::kNeedsYou;
}

std::optional<Move> notification_move(const HookEvent& event) {
  if (event.notification_type) {
    const std::string& type = *event.notification_type;
    if (type == "permission_prompt" || type == "elicitation_dialog") {
      return Move{ActivityState::kNeedsYou, event.message};
    }
    if (type == "idle_prompt") {
      return Move{ActivityState::kWaiting, event.message};
    }
    // auth_success and types this program does not know say nothing about
    // whose turn it is.
    return std::nullopt;
  }
  // Older assistants send no type; their two notifications are told apart
  // by the message.
  const std::string message = event.message.value_or("");
  if (message.find("waiting for your input") != std::string::npos) {
    return Move{ActivityState::kWaiting, event.message};
  }
  return Move{ActivityState::kNeedsYou, event.message};
}

std::optional<Move> move_for(const std::optional<HookActivity>& current,
                             const HookEvent& event) {
  const std::string& name = event.name;
  if (name == "SessionStart") {
    if (event.source == "compact" && current &&
        current->state == ActivityState::kWorking &&
        current->detail != kManualCompactDetail) {
      return Move{ActivityState::kWorking, std::nullopt};
    }
    return Move{ActivityState::kWaiting, std::nullopt};
  }
  if (name == "UserPromptSubmit" || name == "PostToolUse" ||
      name == "SubagentStop") {
    return Move{ActivityState::kWorking, std::nullopt};
  }
  if (name == "PreToolUse")
    return Move{ActivityState::kWorking, event.tool_name};
  if (name == "PermissionRequest") {
    return Move{ActivityState::kNeedsYou, event.tool_name};
  }
  if (name == "Notification") return notification_move(event);
  if (name == "Stop") return Move{ActivityState::kWaiting, std::nullopt};
  if (name == "PreCompact") {
    return Move{ActivityState::kWorking, event.trigger == "manual"
                                             ? kManualCompactDetail
                                             : kCompactingDetail};
  }
  if (name == "SessionEnd") return Move{ActivityState::kEnded, event.reason};
  return std::nullopt;
}

}  // namespace

std::optional<HookActivity> apply_hook_event(
    const std::optional<HookActivity>& current, const HookEvent& event,
    const Timestamp& now) {
  const bool foreign = current && !current->session_id.empty() &&
                       !event.session_id.empty() &&
                       event.session_id != current->session_id;
  // A new conversation in the same session (/clear, resume, a restart)
  // starts with SessionStart at the prompt. Another assistant's events
  // while this one works are a tool's doing and are left out.
  if (foreign && (event.name != "SessionStart" || busy(current->state))) {
    return std::nullopt;
  }
  std::optional<Move> move = move_for(current, event);
  if (!move) return std::nullopt;

  HookActivity next;
  next.state = move->state;
  next.detail = std::move(move->detail);
  next.at = now;
  next.event = event.name;
  next.session_id = event.session_id.empty() && current ? current->session_id
                                                        : event.session_id;
  const bool same_state = current && current->state == next.state &&
                          current->session_id == next.session_id;
  next.since = same_state ? current->since : now;
  return next;
}

Activity hook_activity_view(const HookActivity& record) {
  Activity view;
  view.state = record.state;
  view.since = record.since;
  view.detail = record.detail;
  view.source = ActivitySource::kHooks;
  return view;
}

Timestamp hook_activity_last_seen(const HookActivity& record,
                                  const Timestamp& now) {
  if (record.state == ActivityState::kWorking && record.at < now) return now;
  return record.at;
}

}  // namespace vorda
