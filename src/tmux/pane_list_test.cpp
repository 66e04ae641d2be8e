/*
 * Checks parse_pane_list on hand-written output that hits each rejection rule. It then checks
 * tmux_list_panes on a private tmux server, matching a pane's pid against display-message's own
 * answer.
 */
#include "tmux/pane_list.h"

#include <gtest/gtest.h>

#include "process.h"
#include "test_support.h"

namespace vorda {
namespace {

TEST(PaneList, ParsesTabSeparatedLinesAndSkipsBrokenOnes) {
  // Only %0, %1 and %6 survive: %1's session keeps its tab, %6 has no final newline, and each
  // other line breaks one rule.
  const std::string output =
      "%0\t4242\t/tmp/tmux-1000/default\tvorda-a\n"
      "%1\t4250\t/tmp/tmux-1000/default\tbeta two\twith tab\n"
      "%2\tnot-a-pid\t/tmp/tmux-1000/default\tvorda-c\n"
      "%3\t0\t/tmp/tmux-1000/default\tvorda-d\n"
      "%4\t77x\t/tmp/tmux-1000/default\tvorda-e\n"
      "%5\t4260\t/tmp/tmux-1000/default\n"
      "\t4270\t/tmp/tmux-1000/default\tvorda-g\n"
      "\n"
      "%6\t4280\t/tmp/tmux-1000/default\tlast";
  TmuxPaneList list = parse_pane_list(output);
  EXPECT_EQ(list.socket_path, "/tmp/tmux-1000/default");
  ASSERT_EQ(list.panes.size(), 3u);
  EXPECT_EQ(list.panes[0].id, "%0");
  EXPECT_EQ(list.panes[0].pid, 4242);
  EXPECT_EQ(list.panes[0].session, "vorda-a");
  EXPECT_EQ(list.panes[1].session, "beta two\twith tab");
  EXPECT_EQ(list.panes[2].id, "%6");
  EXPECT_EQ(list.panes[2].session, "last");
  EXPECT_TRUE(parse_pane_list("").panes.empty());
}

TEST(PaneList, ListsThePanesOfARealServer) {
  testing_support::PrivateTmuxServer server;
  EXPECT_TRUE(tmux_list_panes().panes.empty());  // no server yet
  for (const char* name : {"alpha", "beta two"}) {
    auto made = run_capture({"tmux", "new-session", "-d", "-s", name, "cat"});
    ASSERT_TRUE(made.ok() && made->success()) << name;
  }
  auto pids = run_capture(
      {"tmux", "display-message", "-p", "-t", "=beta two:", "#{pane_pid}"});
  ASSERT_TRUE(pids.ok() && pids->success());

  TmuxPaneList list = tmux_list_panes();
  ASSERT_EQ(list.panes.size(), 2u);
  EXPECT_TRUE(list.socket_path.starts_with(server.dir().string()))
      << list.socket_path;
  // The order of list-panes output is not assumed; the pane is picked by its session name.
  const TmuxPane& beta =
      list.panes[0].session == "beta two" ? list.panes[0] : list.panes[1];
  EXPECT_EQ(beta.session, "beta two");
  // display-message prints the pid followed by a newline.
  EXPECT_EQ(std::to_string(beta.pid) + "\n", pids->out);
  EXPECT_TRUE(beta.id.starts_with("%"));
}

}  // namespace
}  // namespace vorda
