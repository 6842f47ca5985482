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

// A link is text on its way to its handler: bytes that are not UTF-8 would become replacement
// characters there, so they are percent-encoded; a start argument is a path and keeps its bytes.
TEST(SplitLaunchArguments, ALinkThatIsNotUtf8IsPercentEncodedAndAPathKeepsItsBytes) {
  struct Row {
    const char* name;
    std::string link;
    std::string expected;
  };
  const Row rows[] = {
      {"valid UTF-8 as it is", "korvane://push?path=/tmp/Gr\xC3\xBC\xC3\x9F" "e.md",
       "korvane://push?path=/tmp/Gr\xC3\xBC\xC3\x9F" "e.md"},
      {"stray bytes", "korvane://push?path=/tmp/bad-\xFF\xFE.md", "korvane://push?path=/tmp/bad-%FF%FE.md"},
      {"a cut character beside a whole one", "korvane://push?path=/\xC3\xBC\xC3",
       "korvane://push?path=/%C3%BC%C3"},
      {"escapes stay", "korvane://push?path=%2Ftmp%2F\xFF", "korvane://push?path=%2Ftmp%2F%FF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto split = split_launch_arguments({row.link, "/tmp/bad-\xFF\xFE.md"}, {"korvane"});
    EXPECT_EQ(split.deep_links, (std::vector<std::string>{row.expected}));
    EXPECT_EQ(split.start_arguments, (std::vector<std::string>{"/tmp/bad-\xFF\xFE.md"}));
  }
}

}  // namespace
}  // namespace korvane::platform
