#include "base/text.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::string_literals;

TEST(SanitizeFileName, ReplacesSeparatorsAndControlCharactersOnly) {
  struct Row {
    const char* name;
    std::string input, expected;
  };
  const Row rows[] = {
      {"slash, colon and tab", "a/b:c\td", "a-b-c d"},
      {"umlaut stays, colon goes", "Bericht: März", "Bericht- März"},
      {"NUL becomes a dash", "a\0b"s, "a-b"},
      {"line breaks become spaces", "one\r\ntwo", "one  two"},
      {"DEL and C1 controls", "x\x7F\xC2\x85\xC2\x9Fy", "x   y"},
      {"no-break space and line separator are not controls", "a\xC2\xA0" "b\xE2\x80\xA8", "a\xC2\xA0" "b\xE2\x80\xA8"},
      {"other characters Windows forbids pass", "a\\b*c?d<e>f|g\"h", "a\\b*c?d<e>f|g\"h"},
      {"no trimming", "  padded  ", "  padded  "},
      {"emoji", "🗂️ Notizen", "🗂️ Notizen"},
      {"empty", "", ""},
      {"invalid UTF-8 read lossily", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sanitize_file_name(row.input), row.expected);
  }
}

}  // namespace
}  // namespace korvane
