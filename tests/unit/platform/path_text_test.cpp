#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

TEST(PathText, EveryPathComesBackAsItsBytes) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"UTF-8 is its own text", "/home/anna/Bericht ü.md", "/home/anna/Bericht ü.md"},
      {"bytes that are not UTF-8 travel as a file URI", "/home/anna/bad-\xff\xfe.md",
       "file:///home/anna/bad-%FF%FE.md"},
      {"a percent sign in such a name", "/tmp/50%-\xff", "file:///tmp/50%25-%FF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(path_to_text(row.bytes), row.text);
    EXPECT_EQ(path_from_text(row.text), row.bytes);
  }
  // Text that is no file URI of this machine is taken as the path it says.
  EXPECT_EQ(path_from_text("file://elsewhere/x"), "file://elsewhere/x");
  EXPECT_EQ(path_from_text("notes/file://x"), "notes/file://x");
}

}  // namespace
}  // namespace korvane::platform
