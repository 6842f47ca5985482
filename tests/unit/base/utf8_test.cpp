#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace korvane::utf8 {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, StrictAndLossyDecoding) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string lossy;  // strict decoding succeeds exactly when this equals the input
  };
  const Row rows[] = {
      {"ASCII", "plain", "plain"},
      {"empty", "", ""},
      {"NUL is valid", "a\0b"s, "a\0b"s},
      {"two, three and four bytes", "ä€😀", "ä€😀"},
      {"highest scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation byte", "a\x80z", "a" + kFffd + "z"},
      {"invalid lead byte", "\xFF", kFffd},
      {"overlong two-byte form: one per byte", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte form", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      // A truncated sequence is one maximal subpart: one replacement for all of it.
      {"truncated three-byte at end", "x\xE2\x82", "x" + kFffd},
      {"truncated four-byte then ASCII", "\xF0\x9F\x98z", kFffd + "z"},
      {"truncated then valid", "\xE2\x82\xC3\xA4", kFffd + "ä"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_lossy(row.bytes), row.lossy);
    const bool valid = row.lossy == row.bytes;
    EXPECT_EQ(is_valid(row.bytes), valid);
    EXPECT_EQ(decode_strict(row.bytes).has_value(), valid);
    if (valid) {
      EXPECT_EQ(*decode_strict(row.bytes), row.bytes);
    }
    EXPECT_TRUE(is_valid(decode_lossy(row.bytes)));
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Row {
    const char* name;
    std::string text, both, start, end;
  };
  const Row rows[] = {
      {"ASCII blanks", " \t\r\nx y\n ", "x y", "x y\n ", " \t\r\nx y"},
      {"ideographic space", "\xE3\x80\x80wort\xE3\x80\x80", "wort", "wort\xE3\x80\x80", "\xE3\x80\x80wort"},
      {"no-break space", "\xC2\xA0wort\xC2\xA0", "wort", "wort\xC2\xA0", "\xC2\xA0wort"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x", "x\xE2\x80\xA8", "\xC2\x85x"},
      {"zero-width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"byte-order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"only white space", " \xE3\x80\x80\t", "", "", ""},
      {"empty", "", "", "", ""},
      {"a non-space character ending in the same byte", "x\xC3\xA0", "x\xC3\xA0", "x\xC3\xA0", "x\xC3\xA0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim(row.text), row.both);
    EXPECT_EQ(trim_start(row.text), row.start);
    EXPECT_EQ(trim_end(row.text), row.end);
  }
}

TEST(Utf8, CountsAndCutsWholeCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t count;
    std::size_t cut_at;
    std::string cut;
  };
  const Row rows[] = {
      {"ASCII", "abcdef", 6, 3, "abc"},
      {"never inside a character", "äöü€", 4, 2, "äö"},
      {"four-byte characters", "😀😀😀", 3, 1, "😀"},
      {"shorter than the cut", "ab", 2, 300, "ab"},
      {"cut to nothing", "abc", 3, 0, ""},
      {"empty", "", 0, 5, ""},
      {"combining mark counts on its own", "e\xCC\x81x", 3, 1, "e"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(char_count(row.text), row.count);
    EXPECT_EQ(cut_chars(row.text, row.cut_at), row.cut);
  }
}

TEST(Utf8, CutsBytesAtACharacterBoundary) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    std::string cut;
  };
  const Row rows[] = {
      {"fits", "abc", 3, "abc"},
      {"ASCII", "abcdef", 4, "abcd"},
      {"inside a two-byte character", "aä", 2, "a"},
      {"after a two-byte character", "aäb", 3, "aä"},
      {"inside a four-byte emoji", "😀😀", 7, "😀"},
      {"inside a CJK character", "漢字", 4, "漢"},
      {"nothing fits", "😀", 3, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cut_bytes(row.text, row.max_bytes), row.cut);
  }
}

TEST(Utf8, LowerCasesTheWholeUnicodeRange) {
  struct Row {
    const char* name;
    std::string text;
    std::string lower;
  };
  const Row rows[] = {
      {"ASCII", ".PDF", ".pdf"},
      {"umlauts and accents", "ÄÖÜÉ", "äöüé"},
      {"Greek and Cyrillic", "ΑΒΓ Ж", "αβγ ж"},
      {"capital I with dot grows by a combining dot", "İ", "i\xCC\x87"},
      {"already lower and digits stay", "mp3 ß", "mp3 ß"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_lower(row.text), row.lower);
  }
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
  for (const char32_t c : {U'\0', U'A', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string text;
    append_char(text, c);
    EXPECT_TRUE(is_valid(text));
    std::size_t pos = 0;
    EXPECT_EQ(next_char(text, pos), c);
    EXPECT_EQ(pos, text.size());
  }
}

TEST(Utf8, CountsUtf16CodeUnitsOfValidTextAndRefusesInvalid) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> units;
  };
  const std::string run(21, 'x');  // past the eight-byte steps on both sides of a character
  const Row rows[] = {
      {"empty", "", 0},
      {"ascii", run, 21},
      {"two-, three- and four-byte characters", "ä漢😀", 4},
      {"characters inside long ascii runs", run + "ä" + run + "😀" + run, 21 * 3 + 3},
      {"a stray continuation byte", run + "\x80", std::nullopt},
      {"an overlong two-byte form", "\xC0\x80", std::nullopt},
      {"an overlong three-byte form", "\xE0\x80\x80", std::nullopt},
      {"a surrogate", "\xED\xA0\x80", std::nullopt},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"cut short at the end", run + "\xE6\xBC", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf16_length(row.bytes), row.units);
  }
}

}  // namespace
}  // namespace korvane::utf8
