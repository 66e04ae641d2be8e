/*
 * Maps activity states and sources to their wire names and back, builds the JSON object that
 * carries an Activity, and renders the short terminal label. parse_activity_state inverts
 * activity_state_name by trying every state, so the names live in one switch only. The label's
 * wait length is computed from the state's start time and a caller-supplied now.
 */
#include "activity/activity.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorda {

// kUnknown leaves the switch, so it and any value outside the enum both fall through to "unknown".
std::string_view activity_state_name(ActivityState state) {
  switch (state) {
    case ActivityState::kWorking:
      return "working";
    case ActivityState::kNeedsYou:
      return "needs_you";
    case ActivityState::kWaiting:
      return "waiting";
    case ActivityState::kEnded:
      return "ended";
    case ActivityState::kUnknown:
      break;
  }
  return "unknown";
}

// Tries each of the five states in turn; "unknown" yields kUnknown, and any other unmatched name
// yields nullopt.
std::optional<ActivityState> parse_activity_state(std::string_view name) {
  for (ActivityState state : {ActivityState::kWorking, ActivityState::kNeedsYou,
                              ActivityState::kWaiting, ActivityState::kEnded,
                              ActivityState::kUnknown}) {
    if (activity_state_name(state) == name) return state;
  }
  return std::nullopt;
}

// kPane and any out-of-range value both give "pane".
std::string_view activity_source_name(ActivitySource source) {
  switch (source) {
    case ActivitySource::kHooks:
      return "hooks";
    case ActivitySource::kTranscript:
      return "transcript";
    case ActivitySource::kPane:
      break;
  }
  return "pane";
}

nlohmann::json activity_to_json(const Activity& activity) {
  // An absent since or detail becomes an explicit null rather than a missing key.
  nlohmann::json j = nlohmann::json::object();
  j["state"] = activity_state_name(activity.state);
  j["since"] = activity.since ? nlohmann::json(activity.since->to_rfc3339())
                              : nlohmann::json(nullptr);
  j["detail"] = activity.detail ? nlohmann::json(*activity.detail)
                                : nlohmann::json(nullptr);
  j["source"] = activity_source_name(activity.source);
  return j;
}

std::string activity_label(const Activity& activity, const Timestamp& now) {
  switch (activity.state) {
    case ActivityState::kWorking:
      return "working";
    case ActivityState::kNeedsYou:
      return "needs you";
    case ActivityState::kEnded:
      return "ended";
    case ActivityState::kUnknown:
      return "unknown";
    case ActivityState::kWaiting:
      break;
  }
  if (!activity.since) return "waiting";
  // Minutes are truncated toward zero. A since in the future gives a negative count, which reads
  // as plain "waiting".
  const long long minutes = std::chrono::duration_cast<std::chrono::minutes>(
                                now.time - activity.since->time)
                                .count();
  if (minutes < 1) return "waiting";
  if (minutes < 60) return fmt::format("waiting {}m", minutes);
  // Hours run up to 47; from 48 hours on the label switches to days. For example, 150 min gives
  // "waiting 2h", and 2999 min gives 2999/1440 = "waiting 2d".
  if (minutes < 48 * 60) return fmt::format("waiting {}h", minutes / 60);
  return fmt::format("waiting {}d", minutes / (24 * 60));
}

}  // namespace vorda
