#include "activity/resolve_activity.h"

namespace vorda {

Activity resolve_activity(const ActivityEvidence& evidence,
                          const Timestamp& now) {
  if (!evidence.alive) {
    if (evidence.hooks && evidence.hooks->state == ActivityState::kEnded) {
      return hook_activity_view(*evidence.hooks);
    }
    Activity ended;
    ended.state = ActivityState::kEnded;
    ended.source = ActivitySource::kPane;
    return ended;
  }
  if (evidence.hooks) return hook_activity_view(*evidence.hooks);
  if (evidence.transcript) return *evidence.transcript;

  Activity pane;
  pane.source = ActivitySource::kPane;
  if (evidence.last_pane_size == 0) return pane;  // unknown
  if (now.time - evidence.last_activity.time < kPaneBusyWindow) {
    pane.state = ActivityState::kWorking;
  } else {
    pane.state = ActivityState::kWaiting;
    pane.since = evidence.last_activity;
  }
  return pane;
}

}  // namespace vorda
