/*
 * Tests run_process and run_capture by running real programs (sh, cat, yes) and checking what
 * comes back. Each test fills a ProcessSpec or an argv, runs it once, and checks either the
 * captured streams and exit status or, on failure, the error's message and kind. Together they
 * cover capture, feeding standard input, the output cap, start failure, the time-out, environment
 * and working directory, and descriptor inheritance.
 */
#include "process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace vorda {
namespace {

TEST(ProcessTest, CapturesBothStreamsAndTheExitCode) {
  ProcessSpec job;
  job.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"};
  auto outcome = run_process(job);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->out, "out");
  EXPECT_EQ(outcome->err, "err");
  ASSERT_TRUE(outcome->exit_code.has_value());
  EXPECT_EQ(*outcome->exit_code, 3);
  EXPECT_FALSE(outcome->success());
}

TEST(ProcessTest, FeedsStandardInputLargerThanAPipeBuffer) {
  // A 1 MiB input is larger than a pipe buffer, and cat writes back what it reads. The run only
  // completes if the input is fed while the output is drained. The trailing "end" shows that the
  // last bytes came through.
  std::string input(1 << 20, 'x');
  input += "end";
  ProcessSpec job;
  job.argv = {"cat"};
  job.input = input;
  auto outcome = run_process(job);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->out, input);
  EXPECT_TRUE(outcome->success());
}

// `yes` never stops by itself: only the closed pipe ends it, so a missing
// cap shows as the time-out instead of a cut answer.
TEST(ProcessTest, OutputCapClosesThePipeAndEndsTheChild) {
  ProcessSpec job;
  job.argv = {"yes", "a line of output"};
  job.max_output = 100000;
  // The time-out is only a backstop. If the cap did not end `yes`, the run would fail as timed out
  // and the assertion below would stop the test.
  job.timeout = std::chrono::seconds(10);
  auto outcome = run_process(job);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(outcome->out_cut);
  // The capture holds exactly max_output bytes, not a pipe-sized chunk more.
  EXPECT_EQ(outcome->out.size(), 100000u);
  EXPECT_TRUE(outcome->out.starts_with("a line of output\n"));
  // A child ended by SIGPIPE has no exit code, so success() is false.
  EXPECT_FALSE(outcome->success());
}

TEST(ProcessTest, MissingProgramIsAnOsError) {
  auto outcome = run_capture({"vorda-no-such-program-xyz"});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(outcome.error().kind, ErrorKind::not_found);
}

TEST(ProcessTest, TimeOutKillsTheChildAndItsDescendants) {
  ProcessSpec job;
  // The background sleep inherits the output pipe. Killing only the shell would leave the pipe
  // open for 30 s.
  job.argv = {"sh", "-c", "sleep 30 & sleep 30"};
  job.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_process(job);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "timed out after 300ms");
  EXPECT_EQ(outcome.error().kind, ErrorKind::timed_out);
  // The background sleep held the output pipe; killing the group releases it.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ProcessTest, EnvironmentChangesAndWorkingDirectory) {
  ::setenv("VORDA_PROCESS_TEST_DROP", "gone", 1);
  ProcessSpec job;
  job.argv = {"sh", "-c", "pwd; echo \"${VORDA_PROCESS_TEST_SET}|${VORDA_PROCESS_TEST_DROP:-unset}\""};
  job.cwd = "/";
  // nullopt removes a variable the child would otherwise inherit from this test process, so the
  // shell's `:-unset` default applies.
  job.env = {{"VORDA_PROCESS_TEST_SET", "yes"}, {"VORDA_PROCESS_TEST_DROP", std::nullopt}};
  auto outcome = run_process(job);
  ::unsetenv("VORDA_PROCESS_TEST_DROP");
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->out, "/\nyes|unset\n");
}

TEST(ProcessTest, InheritableDescriptorsDoNotLeakIntoChildren) {
  // The descriptor is above 0–2 and lacks close-on-exec, so only run_process itself can keep it
  // out of the child. /proc/self/fd lists the shell's own descriptors.
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  auto outcome = run_capture(
      {"sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked || echo clean"});
  ::close(fd);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->out, "clean\n");
}

}  // namespace
}  // namespace vorda
