/*
 * Checks that the built-in configuration is returned complete, and that an invalid version ends
 * the process with a message.
 */
#include "app/lifecycle.hpp"

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

TEST(BuildConfig, ReturnsTheConfigurationBuiltOnItsThread) {
  const auto config = build_config_or_exit();
  EXPECT_EQ(config.version_text, "0.72.3");
  EXPECT_EQ(config.main_window.label, "main");
}

TEST(BuildConfigDeathTest, ABadVersionEndsTheProcessWithCode101) {
  // Starts the child process from the beginning instead of merely forking, which is unreliable
  // when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_config_or_exit([] { return config::create_generated_context("0.72"); }),
              ::testing::ExitedWithCode(101),
              "\\[korvane\\] run: creating the built-in configuration failed during creation -- "
              "invalid semantic version \"0.72\"");
}

}  // namespace
}  // namespace korvane::app
