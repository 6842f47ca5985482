#include "platform/launch_arguments.hpp"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(SplitLaunchArguments, SortsOptionDeepLinksAndStartArguments) {
  const auto split = split_launch_arguments(
      {"/tmp/a.md", "--automation", "korvane://ask?q=Hallo", "KORVANE:push?path=/x",
       "korvane-app://localhost/", "--push-shared-text", "korvane", " /tmp/b.md"},
      {"korvane"});
  EXPECT_TRUE(split.automation);
  EXPECT_EQ(split.deep_links,
            (std::vector<std::string>{"korvane://ask?q=Hallo", "KORVANE:push?path=/x"}));
  EXPECT_EQ(split.start_arguments,
            (std::vector<std::string>{"/tmp/a.md", "korvane-app://localhost/", "--push-shared-text",
                                      "korvane", " /tmp/b.md"}));
  EXPECT_FALSE(split_launch_arguments({"/tmp/a.md"}, {"korvane"}).automation);
}

}  // namespace
}  // namespace korvane::platform
