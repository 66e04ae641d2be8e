#include "tmux/pane_captures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "watchdog/watchdog_test_fixture.h"
#include "tmux/tmux.h"

namespace vorda {
namespace {

class PaneCapturesTest : public testing_support::WatchdogWorld {};

// Batched captures give byte for byte what one capture per pane gives, across
// batch boundaries and around a session that does not exist.
TEST_F(PaneCapturesTest, MatchesSingleCapturesAcrossBatchesAndGaps) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = fmt::format("p{}", i);
    // Different line counts give different lengths; one pane shows bytes
    // that are not UTF-8.
    start_tmux_session(name, i == 7 ? "printf 'bad \\377 byte\\n'; exec sleep 600"
                                    : fmt::format("seq 1 {}; exec sleep 600", i + 1));
    names.push_back(name);
  }
  wait_for_pane_text("p39", "\n40\n");
  wait_for_pane_text("p7", "byte");
  names.insert(names.begin() + 5, "missing-a");
  names.insert(names.begin() + 35, "missing-b");
  names.push_back("missing-c");
  // A prefix of every session's name selects none of them.
  names.push_back("p");

  std::vector<std::string> batched = capture_panes(names, 200);

  ASSERT_EQ(batched.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto single = tmux_capture_pane(names[i], 200);
    ASSERT_TRUE(single.ok());
    EXPECT_EQ(batched[i], *single);
  }
  EXPECT_EQ(batched[5], "");
  EXPECT_EQ(batched.back(), "");
  EXPECT_TRUE(batched[0].starts_with("1\n")) << batched[0];
  EXPECT_NE(batched[8].find(" byte"), std::string::npos);
}

TEST_F(PaneCapturesTest, NoServerGivesEmptyTexts) {
  EXPECT_EQ(capture_panes({"a", "b"}, 200), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(capture_panes({}, 200).empty());
}

}  // namespace
}  // namespace vorda
