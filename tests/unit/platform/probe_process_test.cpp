/*
 * Runs real children through run_probe_process and checks the outcomes a caller must tell apart:
 * an exit code with both outputs, a failed start, and an end by a signal.
 */
#include "platform/probe_process.hpp"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(ProbeProcess, CapturesBothStreamsAndTheExitCode) {
  // Each stream exceeds a Linux pipe's default 65536 bytes, so both must be read before the child
  // can exit.
  const ProbeOutcome run = run_probe_process(
      "/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | "
                        "tr '\\0' e >&2; exit 3"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, std::string(300000, 'o'));
  EXPECT_EQ(run.err, std::string(300000, 'e'));

  const ProbeOutcome missing = run_probe_process("/nonexistent/korvane-probe", {});
  ASSERT_FALSE(missing.started());
  EXPECT_EQ(*missing.start_error, "No such file or directory (os error 2)");

  const ProbeOutcome killed = run_probe_process("/bin/sh", {"-c", "kill -ILL $$"});
  // SIGILL is 4; as in a shell, a signal becomes 128 plus its number, here 132.
  EXPECT_EQ(killed.exit_code, 128 + 4);
  EXPECT_FALSE(killed.succeeded());
}

}  // namespace
}  // namespace korvane::platform
