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

constexpr const char* kApprovePlanDetail = "approve plan";

// A question to the user or a plan to approve: the user must answer before
// the turn goes on.
std::optional<Move> question_move(const HookEvent& event) {
  if (event.tool_name == kAskUserQuestionTool) {
    return Move{ActivityState::kNeedsYou,
                event.tool_subject ? event.tool_subject : event.tool_name};
  }
  if (event.tool_name == kExitPlanModeTool) {
    return Move{ActivityState::kNeedsYou,
                event.tool_subject.value_or(kApprovePlanDetail)};
  }
  return std::nullopt;
}

std::optional<std::string> permission_detail(const HookEvent& event) {
  if (!event.tool_name) return std::nullopt;
  if (!event.tool_subject) return event.tool_name;
  std::string detail = *event.tool_name + ": " + *event.tool_subject;
  if (detail.size() > kHookDetailMaxBytes) {
    std::size_t cut = kHookDetailMaxBytes;
    while (cut > 0 &&
           (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    detail.resize(cut);
  }
  return detail;
}

bool is_own_conversation(const std::optional<HookActivity>& current,
                         const HookEvent& event, const HookContext& context) {
  if (event.session_id.empty()) return true;
  if (context.bound && event.session_id == *context.bound) return true;
  if (!current || current->session_id.empty()) return !context.bound;
  if (event.session_id == current->session_id) return true;
  if (event.name != "SessionStart") return false;
  // The same assistant moving to another conversation, or a new assistant
  // once the old one is gone. A nested run starts with "startup" while
  // the session's own assistant still lives.
  return event.source == "clear" || event.source == "resume" ||
         current->state == ActivityState::kEnded;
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
  if (name == "PreToolUse") {
    if (auto question = question_move(event)) return question;
    return Move{ActivityState::kWorking, event.tool_name};
  }
  if (name == "PermissionRequest") {
    if (auto question = question_move(event)) return question;
    return Move{ActivityState::kNeedsYou, permission_detail(event)};
  }
  if (name == "StopFailure") {
    return Move{ActivityState::kWaiting, event.error.value_or("error")};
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

bool hook_event_needs_binding(const std::optional<HookActivity>& current,
                              const HookEvent& event) {
  return !event.session_id.empty() &&
         (!current || current->session_id != event.session_id);
}

std::optional<HookActivity> apply_hook_event(
    const std::optional<HookActivity>& stored, const HookEvent& event,
    const Timestamp& now, const HookContext& context) {
  // A record of an earlier launch of the same name (its assistant killed
  // before it could send SessionEnd) is no guide to this one.
  const bool earlier_launch = stored && !context.launch.empty() &&
                              !stored->launch.empty() &&
                              stored->launch != context.launch;
  const std::optional<HookActivity> current =
      earlier_launch ? std::nullopt : stored;
  if (!is_own_conversation(current, event, context)) return std::nullopt;
  std::optional<Move> move = move_for(current, event);
  if (!move) return std::nullopt;

  HookActivity next;
  next.state = move->state;
  next.detail = std::move(move->detail);
  next.at = now;
  next.event = event.name;
  next.session_id = event.session_id.empty() && current ? current->session_id
                                                        : event.session_id;
  next.launch = context.launch.empty() && current ? current->launch
                                                  : context.launch;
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

Timestamp hook_activity_last_seen(const HookActivity& record) {
  return record.at;
}

}  // namespace vorda
