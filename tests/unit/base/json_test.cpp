#include "base/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(ParseJson, RefusesWhatTheParserWouldLetThrough) {
  struct Row {
    const char* name;
    std::string text;
    bool reject_duplicates;
    bool ok;
  };
  const Row rows[] = {
      {"plain object", R"({"a":1})", false, true},
      {"white space around", " \n{\"a\":1}\t ", false, true},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false, false},
      {"trailing text", R"({"a":1} x)", false, false},
      {"two values", R"({"a":1}{"b":2})", false, false},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false, false},
      {"empty text", "", false, false},
      {"comment", "{\"a\":1 /* no */}", false, false},
      {"repeated key kept", R"({"a":1,"a":2})", false, true},
      {"repeated key refused", R"({"a":1,"a":2})", true, false},
      {"same key in sibling objects", R"({"x":{"a":1},"y":{"a":2}})", true, true},
      {"repeated key nested in array", R"([{"a":1,"b":[{"c":1,"c":2}]}])", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_json(row.text, {.reject_duplicate_keys = row.reject_duplicates});
    EXPECT_EQ(parsed.ok(), row.ok) << (parsed.ok() ? "" : parsed.error());
    auto ordered = parse_ordered_json(row.text, {.reject_duplicate_keys = row.reject_duplicates});
    EXPECT_EQ(ordered.ok(), row.ok);
  }
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

// Copying or writing a value recurses per level: past the limit the parse refuses, whatever the
// depth, and what is refused is never built.
TEST(ParseJson, RefusesNestingPastTheLimit) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
  };
  const Row rows[] = {
      {"at the limit", nested(kMaxJsonDepth), true},
      {"one level more", nested(kMaxJsonDepth + 1), false},
      {"two hundred thousand levels", nested(200000), false},
      {"brackets inside a string do not count", nested(2, "\"" + std::string(100000, '[') + "\""), true},
      {"an escaped quote does not end the string", nested(2, R"("\"[[[[")"), true},
      {"deep in a member the reader ignores",
       "{\"command\":\"x\",\"unused\":" + nested(100000) + "}", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_json(row.text);
    ASSERT_EQ(parsed.ok(), row.ok) << (parsed.ok() ? "" : parsed.error());
    EXPECT_EQ(parse_ordered_json(row.text).ok(), row.ok);
    if (!parsed) {
      EXPECT_EQ(parsed.error(), "nesting deeper than 256 levels");
    } else {
      // What was accepted can be copied and written.
      EXPECT_FALSE(dump_compact(json(*parsed)).empty());
    }
  }
}

TEST(ParseJson, RepeatedKeyKeepsTheLastValue) {
  auto sorted = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(dump_compact(*sorted), R"({"a":2,"b":3})");
  auto ordered = parse_ordered_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ((*ordered)["b"], 3);
}

TEST(ExactInteger, AcceptsOnlyIntegersWrittenAsSuch) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {"5", 5},          {"0", 0},       {"65535", 65535}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {"5.0", std::nullopt}, {"1e3", std::nullopt},
      {"\"5\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto value = parse_json(row.text);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(exact_integer(*value, 0, 65535), row.expected);
  }
}

TEST(DescribeJsonValue, NamesKindAndValue) {
  struct Row {
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-1", "integer `-1`"},
      {"8765.0", "floating point `8765.0`"},
      {"\"8765\"", "string \"8765\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(describe_json_value(*parse_json(row.text)), row.expected);
  }
}

TEST(DumpJson, InvalidUtf8NeverThrows) {
  json value = std::string("a\xFF");
  EXPECT_EQ(dump_compact(value), "\"a\xEF\xBF\xBD\"");
}

// The members that tell what a line too long to keep was, read while it streams past in pieces.
TEST(JsonMemberScanner, FindsTopLevelTextsOfAnObjectInPieces) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> event, file;
  };
  const std::vector<Row> rows = {
      {"members in any order, split anywhere",
       {R"({"content":"x\"}{[", "file":"/a/b.t)", R"(xt","event":"preview_ready"})"},
       "preview_ready", "/a/b.txt"},
      {"escapes are read", {R"({"event":"pushed","file":"/\u00e4\\n.txt"})"}, "pushed", "/ä\\n.txt"},
      {"nested members do not count",
       {R"({"x":{"event":"pushed","file":"/n"},"y":[{"event":1}],"event":"progress"} )"}, "progress", {}},
      {"nesting of any depth costs nothing", {R"({"spans":)" + deep + R"(,"event":"preview_ready"})"},
       "preview_ready", {}},
      {"the last of a repeated key", {R"({"event":"a","event":"b"})"}, "b", {}},
      {"a value that is no text", {R"({"event":7,"file":null,"n":-1.5e3,"t":true})"}, {}, {}},
      {"no object", {R"(["event","preview_ready"])"}, {}, {}},
      {"cut off", {R"({"event":"preview_ready","content":"xx)"}, {}, {}},
      {"text after the object", {R"({"event":"preview_ready"} x)"}, {}, {}},
      {"bytes that are not UTF-8", {"{\"event\":\"p\xff\"}"}, "p\xEF\xBF\xBD", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JsonMemberScanner scanner({"event", "file"});
    for (const auto& piece : row.pieces) scanner.feed(piece);
    EXPECT_EQ(scanner.text("event"), row.event);
    EXPECT_EQ(scanner.text("file"), row.file);
  }
  JsonMemberScanner bounded({"file"}, 4);
  bounded.feed(R"({"file":"/abcdef"})");
  EXPECT_EQ(bounded.text("file"), std::nullopt) << "a text over the bound counts as absent";
}

}  // namespace
}  // namespace korvane
