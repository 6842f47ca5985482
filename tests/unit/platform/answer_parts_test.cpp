#include "platform/answer_parts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "support/fixtures.hpp"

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

// The page's side of long values, as its script does it: texts in UTF-16 code units, the last
// value kept, a header on a base built from the kept text's start and end and the parts between.
class Page {
 public:
  explicit Page(AnswerParts& parts, std::string window = "main") : parts_(parts), window_(std::move(window)) {}

  // The value's text the page ends up with, or nothing where its script would reject.
  std::optional<std::u16string> take(const std::string& answer) {
    if (answer.rfind(R"({"parts":)", 0) != 0) return utf16(json::parse(answer)["ok"].dump());
    const json header = json::parse(answer)["parts"];
    const auto id = header["id"].get<std::uint64_t>();
    std::u16string middle;
    got_.clear();
    for (std::uint64_t index = 0; index < header["count"].get<std::uint64_t>(); ++index) {
      auto part = parts_.part(window_, id, index);
      if (!part) return std::nullopt;
      middle += utf16(part->bytes);
      got_.emplace_back(part->bytes);
    }
    std::u16string text = middle;
    if (header.contains("base")) {
      const auto head = header["keep"][0].get<std::size_t>(), tail = header["keep"][1].get<std::size_t>();
      if (kept_id_ != header["base"].get<std::uint64_t>() || head + tail > kept_.size()) return std::nullopt;
      text = kept_.substr(0, head) + middle + kept_.substr(kept_.size() - tail);
    }
    kept_id_ = id;
    kept_ = text;
    return text;
  }

  /// The parts the last answer in parts came in.
  const std::vector<std::string>& parts_got() const { return got_; }

  static std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
      const char32_t c = utf8::next_char(text, at);
      if (c < 0x10000) {
        out += static_cast<char16_t>(c);
      } else {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    return out;
  }

 private:
  AnswerParts& parts_;
  std::string window_;
  std::uint64_t kept_id_ = 0;
  std::u16string kept_;
  std::vector<std::string> got_;
};

std::shared_ptr<const std::string> shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// How many parts cross for `answer`: none for an answer that fits in one.
std::uint64_t parts_crossing(const std::string& answer) {
  if (answer.rfind(R"({"parts":)", 0) != 0) return 0;
  return json::parse(answer)["parts"]["count"].get<std::uint64_t>();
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

TEST(SharedEnds, StartAndEndAreCutBetweenWholeCharactersAndNeverOverlap) {
  struct Row {
    const char* name;
    std::string before, now;
    std::size_t head, tail;
  };
  const Row rows[] = {
      {"the same", "abc", "abc", 3, 0},
      {"one inserted in front", "[b,c]", "[a,b,c]", 1, 4},
      {"one appended", "[a,b]", "[a,b,c]", 4, 1},
      {"one changed in the middle", "[a,b,c]", "[a,x,c]", 3, 3},
      {"nothing shared", "abc", "xyz", 0, 0},
      {"empty before", "", "abc", 0, 0},
      // "ä" (C3 A4) and "ö" (C3 B6) share their lead byte: the start ends before it.
      {"two-byte characters share a lead byte", "xä", "xö", 1, 0},
      // "😀" (F0 9F 98 80) and "😁" (F0 9F 98 81): the end must not begin inside either.
      {"four-byte characters differ in their last byte", "a😀b", "a😁b", 1, 1},
      {"shared end begins with a whole character", "aä", "bä", 0, 2},
      // "ä" (C3 A4) and "Ф" (D0 A4) end in the same byte.
      {"the shared end would begin inside a character", "xä", "xФ", 1, 0},
      {"the shorter is shared at both ends only once", "aXa", "aXaXa", 3, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SharedEnds ends = shared_ends(row.before, row.now);
    EXPECT_EQ(ends.head, row.head);
    EXPECT_EQ(ends.tail, row.tail);
  }
}

// A long list of names with characters of every length, `first` its first entry's number.
std::string long_list(int first, int count) {
  std::string text = "[";
  for (int i = first; i < first + count; ++i) {
    text += (i == first ? "\"" : ",\"") + std::string(i % 3, 'x') + "Grüße 漢字 😀 " + std::to_string(i) + "\"";
  }
  return text + "]";
}

TEST(AnswerParts, AValueIsBuiltOnTheKeptOneSoOnlyWhatChangedCrosses) {
  AnswerParts parts(64);
  Page page(parts);
  const auto first = shared(long_list(10, 40));
  ASSERT_EQ(page.take(parts.hand_over_value("main", first)), Page::utf16(*first));
  const std::uint64_t whole = (first->size() + 63) / 64;

  // The very text again: nothing crosses.
  const std::string again = parts.hand_over_value("main", first);
  EXPECT_EQ(parts_crossing(again), 0u) << again;
  EXPECT_EQ(page.take(again), Page::utf16(*first));
  EXPECT_EQ(parts.held(), 0u);

  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"an entry more in front", long_list(9, 41)},
      {"the same entries read again", long_list(9, 41)},
      {"an entry changed in the middle", [] {
         std::string text = long_list(9, 41);
         return text.replace(text.find("Grüße 漢字 😀 45"), 4, "Gruß");
       }()},
      {"the last entry gone", long_list(9, 40)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string header = parts.hand_over_value("main", shared(row.text));
    EXPECT_NE(header.find(R"("base":)"), std::string::npos) << header;
    EXPECT_LT(parts_crossing(header), whole / 2) << header;
    EXPECT_EQ(page.take(header), Page::utf16(row.text));
  }
  EXPECT_EQ(parts.held(), 0u);

  // Nothing shared: the whole text, with no base.
  const auto other = shared(std::string(first->size(), 'y'));
  const std::string header = parts.hand_over_value("main", other);
  EXPECT_EQ(header.find(R"("base":)"), std::string::npos) << header;
  EXPECT_EQ(page.take(header), Page::utf16(*other));
}

TEST(AnswerParts, AValueIsBuiltOnlyOnWhatItsOwnWindowsPageKeeps) {
  AnswerParts parts(64);
  Page main(parts), quicknote(parts, "quicknote");
  const auto text = shared(long_list(0, 40));
  ASSERT_TRUE(main.take(parts.hand_over_value("main", text)));

  const auto is_whole = [&](const std::string& header) {
    return header.find(R"("base":)") == std::string::npos && parts_crossing(header) > 1;
  };
  const std::string for_quicknote = parts.hand_over_value("quicknote", text);
  EXPECT_TRUE(is_whole(for_quicknote)) << "another window keeps nothing yet";
  EXPECT_EQ(quicknote.take(for_quicknote), Page::utf16(*text));

  // The page went, or could not build on what it kept: the next value goes whole.
  parts.drop_window("main");
  EXPECT_TRUE(is_whole(parts.hand_over_value("main", text)));
  parts.forget_kept("quicknote");
  EXPECT_TRUE(is_whole(parts.hand_over_value("quicknote", text)));

  // A kept text with invalid UTF-8 is counted otherwise by a page: what follows goes whole.
  AnswerParts fresh(64);
  const std::string broken = long_list(0, 40) + "\x80";
  fresh.hand_over_value("main", shared(broken));
  EXPECT_TRUE(is_whole(fresh.hand_over_value("main", shared(broken + "1"))));
}


// Kept values in files. The jobs that move them there are run when the test says so.
class KeptInFiles : public ::testing::Test {
 protected:
  static constexpr std::size_t kPartBytes = 16384;

  testing::ScopedTempDir folder;
  std::vector<std::function<void()>> jobs;
  AnswerParts in_memory{kPartBytes};
  AnswerParts in_file{kPartBytes, KeptFiles{1, folder.path(), [this](std::function<void()> job) {
                                              jobs.push_back(std::move(job));
                                            }}};

  void run_jobs() {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& job : now) job();
  }

  // How many files this process holds open in the folder (a file without a name is shown by the
  // folder it lies in).
  std::size_t open_files() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(folder.path().string() + "/", 0) == 0) ++count;
    }
    return count;
  }

  // Hands `value` to both (a copy of it to the one in memory) and checks that the headers and
  // every part are the same bytes and that both pages end up with `value`. Returns the header.
  std::string hand_both(const std::shared_ptr<const std::string>& value) {
    const std::string from_memory = in_memory.hand_over_value("main", shared(*value));
    const std::string from_file = in_file.hand_over_value("main", value);
    EXPECT_EQ(from_file, from_memory);
    const std::u16string expected = Page::utf16(*value);
    EXPECT_TRUE(memory_page.take(from_memory) == expected) << "the page in memory";
    EXPECT_TRUE(file_page.take(from_file) == expected) << "the page on the file";
    EXPECT_TRUE(file_page.parts_got() == memory_page.parts_got()) << "the parts differ";
    return from_file;
  }
  std::string hand_both(const std::string& value) { return hand_both(shared(value)); }

  Page memory_page{in_memory}, file_page{in_file};
};

// A list of about 1.5 MB: a kept one is read back from its file in more than one block, and the
// one in memory stays below the threshold.
constexpr int kBigEntries = 50000;
std::string big_list(int first, int count = kBigEntries) { return long_list(first, count); }

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  return text.replace(text.find(what), what.size(), with);
}

TEST_F(KeptInFiles, AValueBuiltOnAKeptFileIsTheSameBytesAsOneBuiltInMemory) {
  const std::string before = big_list(10);
  ASSERT_GT(before.size(), std::size_t{1} << 20);
  struct Row {
    const char* name;
    std::string before, now;
  };
  // "ü" (C3 BC) and "ö" (C3 B6) share their lead byte, "ü" and "м" (D0 BC) their last one, "😀"
  // (F0 9F 98 80) and "😁" (F0 9F 98 81) all but their last: the cuts fall inside characters.
  const Row rows[] = {
      {"unchanged", before, before},
      {"one entry more at the start", before, big_list(9, kBigEntries + 1)},
      {"one entry more at the end", before, big_list(10, kBigEntries + 1)},
      {"one entry deleted in the middle", before, replaced(before, ",\"Grüße 漢字 😀 30000\"", "")},
      {"a two-byte character changed", before, replaced(before, "xxGrüße 漢字 😀 30002", "xxGröße 漢字 😀 30002")},
      {"the last byte of a character changed", before, replaced(before, "Grüße 漢字 😀 30001", "Grмße 漢字 😀 30001")},
      {"a character beyond the BMP changed", before, replaced(before, "Grüße 漢字 😀 40001", "Grüße 漢字 😁 40001")},
      {"shorter than kept", before, big_list(10, kBigEntries / 3)},
      {"nothing shared", before, std::string(before.size(), 'y')},
      {"the kept text is not UTF-8", "[\"\x80\"," + before.substr(1),
       "[\"\x80\"," + before.substr(1, before.size() - 2) + ",\"1\"]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    in_memory.drop_window("main");
    in_file.drop_window("main");
    std::weak_ptr<const std::string> first;
    {
      const auto value = shared(row.before);
      first = value;
      hand_both(value);
    }
    // Moved into its file, the kept text is no longer held in memory.
    EXPECT_FALSE(first.expired()) << "held until its file is written";
    run_jobs();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(open_files(), 1u);
    const std::string header = hand_both(row.now);
    run_jobs();
    EXPECT_EQ(open_files(), 1u) << "the file of the value before is gone";
    const bool built = std::string_view(row.name) != "nothing shared" &&
                       std::string_view(row.name) != "the kept text is not UTF-8";
    EXPECT_EQ(header.find(R"("base":)") != std::string::npos, built) << header;
  }
}

TEST_F(KeptInFiles, AValueComingWhileTheKeptOneIsStillWrittenIsComparedInMemory) {
  std::weak_ptr<const std::string> first;
  {
    const auto value = shared(big_list(10));
    first = value;
    hand_both(value);
  }
  ASSERT_EQ(jobs.size(), 1u);

  // The job has not run: the next value is built on the text in memory, and the job of the
  // value it replaced writes nothing.
  const std::string header = hand_both(big_list(9, kBigEntries + 1));
  EXPECT_NE(header.find(R"("base":)"), std::string::npos) << header;
  ASSERT_EQ(jobs.size(), 2u);
  jobs.front()();
  jobs.front() = nullptr;
  EXPECT_EQ(open_files(), 0u);
  EXPECT_TRUE(first.expired());
  jobs.back()();
  jobs.clear();
  EXPECT_EQ(open_files(), 1u);

  // The next is built on that file.
  EXPECT_NE(hand_both(big_list(8, kBigEntries + 2)).find(R"("base":)"), std::string::npos);
}

TEST_F(KeptInFiles, TheFileGoesWithItsWindowsPageOrWhenThePageForgets) {
  Page main(in_file), quicknote(in_file, "quicknote");
  ASSERT_TRUE(main.take(in_file.hand_over_value("main", shared(big_list(0)))));
  ASSERT_TRUE(quicknote.take(in_file.hand_over_value("quicknote", shared(big_list(1)))));
  run_jobs();
  EXPECT_EQ(open_files(), 2u);
  in_file.drop_window("main");
  EXPECT_EQ(open_files(), 1u);
  in_file.forget_kept("quicknote");
  EXPECT_EQ(open_files(), 0u);

  // Dropped while its job waits: the job writes nothing.
  ASSERT_TRUE(main.take(in_file.hand_over_value("main", shared(big_list(0)))));
  in_file.drop_window("main");
  run_jobs();
  EXPECT_EQ(open_files(), 0u);
}

TEST_F(KeptInFiles, AShortValueStaysInMemory) {
  AnswerParts parts(kPartBytes, KeptFiles{std::size_t{1} << 30, folder.path(), [this](std::function<void()> job) {
                                            jobs.push_back(std::move(job));
                                          }});
  Page page(parts);
  ASSERT_TRUE(page.take(parts.hand_over_value("main", shared(big_list(0)))));
  EXPECT_TRUE(jobs.empty());
  EXPECT_NE(parts.hand_over_value("main", shared(big_list(0))).find(R"("base":)"), std::string::npos);
}

}  // namespace
}  // namespace korvane::platform
