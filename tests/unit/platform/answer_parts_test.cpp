#include "platform/answer_parts.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace korvane::platform {
namespace {

// The parts a page gets for `text`, joined as its script joins them: a value's parts are put in
// the answer's envelope.
std::string joined(AnswerParts& parts, const std::string& window, const std::string& header) {
  const json parsed = json::parse(header);
  const auto id = parsed["parts"]["id"].get<std::uint64_t>();
  const auto count = parsed["parts"]["count"].get<std::uint64_t>();
  if (parsed["parts"].value("value", false)) {
    json plain = parsed;
    plain["parts"].erase("value");
    return "{\"ok\":" + joined(parts, window, plain.dump()) + "}";
  }
  std::string text;
  for (std::uint64_t index = 0; index < count; ++index) {
    auto part = parts.part(window, id, index);
    EXPECT_TRUE(part.ok()) << part.error();
    if (part) text += part->bytes;
  }
  return text;
}

TEST(AnswerPartEnds, CutsBetweenWholeCharactersNoLongerThanAPart) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t part_bytes;
    std::vector<std::size_t> ends;
  };
  const Row rows[] = {
      {"empty", "", 4, {}},
      {"ascii, exact parts", "abcdefgh", 4, {4, 8}},
      {"ascii, short last part", "abcdefghij", 4, {4, 8, 10}},
      {"fits in one", "abc", 4, {3}},
      // "ä" is two bytes: a cut at 4 would split the second one.
      {"two-byte character at the cut", "abcäd", 4, {3, 6}},
      // "漢" is three bytes, "😀" four.
      {"three-byte characters", "漢漢漢", 4, {3, 6, 9}},
      {"four-byte character filling a part", "😀😀", 4, {4, 8}},
      {"stray continuation bytes longer than a part", "a\x80\x80\x80\x80\x80z", 4, {4, 7}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer_part_ends(row.text, row.part_bytes), row.ends);
  }
}

TEST(AnswerParts, AShortAnswerGoesAsItIsAndALongOneComesBackWholeFromItsParts) {
  AnswerParts parts(8);
  EXPECT_EQ(parts.hand_over("main", R"({"ok":1})"), R"({"ok":1})");
  EXPECT_EQ(parts.held(), 0u);

  const std::string text = R"({"ok":["Grüße","漢字","😀",")" + std::string(40, 'x') + "\"]}";
  const std::string header = parts.hand_over("main", text);
  EXPECT_EQ(header.rfind(R"({"parts":{"id":)", 0), 0u) << header;
  EXPECT_EQ(parts.held(), 1u);
  EXPECT_EQ(joined(parts, "main", header), text);
  EXPECT_EQ(parts.held(), 0u) << "dropped once every part was handed out";
}

TEST(AnswerParts, AValueGivenAsTextIsHeldAsItIsAndComesBackAsTheWholeAnswer) {
  AnswerParts parts(16);
  EXPECT_EQ(parts.hand_over_value("main", std::make_shared<const std::string>("[1,2]")), R"({"ok":[1,2]})");
  EXPECT_EQ(parts.hand_over_value("main", std::make_shared<const std::string>("[1234567]")), R"({"ok":[1234567]})")
      << "the envelope fills the one part exactly";
  EXPECT_EQ(parts.held(), 0u);

  const auto value = std::make_shared<const std::string>(R"(["Grüße","漢字","😀",")" + std::string(40, 'x') + "\"]");
  const std::string header = parts.hand_over_value("main", value);
  EXPECT_NE(header.find(R"("value":true)"), std::string::npos) << header;
  const auto id = json::parse(header)["parts"]["id"].get<std::uint64_t>();
  auto first = parts.part("main", id, 0);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->text.get(), value.get()) << "held without a copy";
  EXPECT_EQ(first->bytes.data(), value->data());
  EXPECT_EQ(joined(parts, "main", header), R"({"ok":)" + *value + "}");
  EXPECT_EQ(parts.held(), 0u);
}

TEST(AnswerParts, PartsAreForTheirOwnWindowAndGoneWithItsPage) {
  AnswerParts parts(4);
  const json header = json::parse(parts.hand_over("main", "abcdefghij"));
  const auto id = header["parts"]["id"].get<std::uint64_t>();

  EXPECT_FALSE(parts.part("quicknote", id, 0).ok()) << "another window";
  EXPECT_FALSE(parts.part("main", id + 1, 0).ok()) << "an unknown answer";
  EXPECT_FALSE(parts.part("main", id, 3).ok()) << "past the last part";

  // A part asked for twice is the same part and counts once.
  ASSERT_TRUE(parts.part("main", id, 1).ok());
  auto again = parts.part("main", id, 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->bytes, "efgh");
  ASSERT_TRUE(parts.part("main", id, 0).ok());
  EXPECT_EQ(parts.held(), 1u);

  // The page went: nothing is left for the new one, and other windows keep theirs.
  parts.hand_over("quicknote", "0123456789");
  parts.drop_window("main");
  EXPECT_FALSE(parts.part("main", id, 2).ok());
  EXPECT_EQ(parts.held(), 1u);
}

TEST(AnswerParts, APartOutlivesTheAnswerItEnded) {
  AnswerParts parts(4);
  const json header = json::parse(parts.hand_over("main", "abcdef"));
  const auto id = header["parts"]["id"].get<std::uint64_t>();
  ASSERT_TRUE(parts.part("main", id, 0).ok());
  auto last = parts.part("main", id, 1);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(parts.held(), 0u);
  EXPECT_EQ(last->bytes, "ef");
}

}  // namespace
}  // namespace korvane::platform
