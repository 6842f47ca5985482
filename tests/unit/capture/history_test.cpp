#include "capture/history.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "capture/history_list.hpp"
#include "capture/json_lines.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;
using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::uint64_t> ids_of(const json& list) {
  std::vector<std::uint64_t> ids;
  for (const auto& entry : list) ids.push_back(entry.at("id").get<std::uint64_t>());
  return ids;
}

// The list of `bytes` read line by line, newest first, with nothing kept between reads.
json scratch_list(const std::string& bytes) {
  json list = json::array();
  const auto lines = split_json_lines(bytes);
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (auto entry = history_list_entry(lines[i], i)) list.push_back(std::move(*entry));
  }
  return list;
}

// A history in a data folder of its own ("<tmp>/Korvane", so the predecessor's file would sit in
// "<tmp>/de.talvik.vessik-app").
struct HistoryFixture : ::testing::Test {
  ScopedTempDir root;
  fs::path data_dir = root.path() / "Korvane";
  HistoryStore store{data_dir};
  fs::path file = data_dir / "history.jsonl";
  fs::path legacy = root.path() / "de.talvik.vessik-app" / "history.jsonl";
};

TEST(HistoryEntry, ChoosesBetweenEventAndPreviewAndKeepsKeysInOrder) {
  const json preview = {{"event", "preview_ready"}, {"file", "/a.pdf"}, {"name", "a.pdf"},
                        {"slug", "a-page"}, {"method", "pdf"}, {"content", "Text"}, {"chars", 99}};
  struct Row {
    const char* name;
    json event;
    const json* preview;
    const char* expected;
  };
  const Row rows[] = {
      {"pushed with a preview", {{"event", "pushed"}, {"file", "/a.pdf"}, {"chars", 12}}, &preview,
       R"({"aborted":false,"chars":12,"content":"Text","error":null,"file":"/a.pdf","gbrain":"work",)"
       R"("method":"pdf","name":"a.pdf","retry":null,"slug":"a-page","status":"ok","ts":1700000000123})"},
      {"null in the event takes the preview's value, a null aborted stays null",
       {{"event", "pushed"}, {"file", "/a.pdf"}, {"content", nullptr}, {"aborted", nullptr}}, &preview,
       R"({"aborted":null,"chars":99,"content":"Text","error":null,"file":"/a.pdf","gbrain":"work",)"
       R"("method":"pdf","name":"a.pdf","retry":null,"slug":"a-page","status":"ok","ts":1700000000123})"},
      {"skipped and aborted without a preview",
       {{"event", "skipped"}, {"file", "/b.txt"}, {"aborted", true}}, nullptr,
       R"({"aborted":true,"chars":null,"content":null,"error":null,"file":"/b.txt","gbrain":"work",)"
       R"("method":null,"name":null,"retry":null,"slug":null,"status":"skipped","ts":1700000000123})"},
      {"failed keeps error and retry as sent",
       {{"event", "failed"}, {"file", "/c.md"}, {"error", "kaputt"}, {"retry", {{"z", 1}, {"a", [] { return json::array({2}); }()}}}},
       nullptr,
       R"({"aborted":false,"chars":null,"content":null,"error":"kaputt","file":"/c.md","gbrain":"work",)"
       R"("method":null,"name":null,"retry":{"a":[2],"z":1},"slug":null,"status":"failed","ts":1700000000123})"},
      {"no event key and a kind that is no text count as skipped",
       {{"event", 7}}, nullptr,
       R"({"aborted":false,"chars":null,"content":null,"error":null,"file":null,"gbrain":"work",)"
       R"("method":null,"name":null,"retry":null,"slug":null,"status":"skipped","ts":1700000000123})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dump_compact(history_entry_for(row.event, row.preview, "work", 1700000000123)),
              row.expected);
  }
}

TEST_F(HistoryFixture, FirstAppendCreatesTheFolderAndAPrivateFile) {
  EXPECT_EQ(store.read(), json::array());
  EXPECT_FALSE(store.read_entry(0));
  EXPECT_TRUE(store.append({{"event", "pushed"}, {"file", "/a.pdf"}}, nullptr, ""));
  ASSERT_TRUE(fs::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
  const auto entry = store.read_entry(0);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["status"], "ok");
  EXPECT_EQ((*entry)["id"], 0);
  EXPECT_GT((*entry)["ts"].get<std::uint64_t>(), 1600000000000u);
}

TEST_F(HistoryFixture, ListNumbersEveryLineAndSkipsWhatIsNoLiveObject) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::uint64_t> ids;  // newest first
  };
  const std::string a = R"({"status":"ok","file":"/a"})";
  const std::string b = R"({"status":"failed","file":"/b"})";
  const Row rows[] = {
      {"empty file", "", {}},
      {"blank line between two entries", a + "\n\n" + b + "\n", {2, 0}},
      {"carriage returns belong to the line end", a + "\r\n" + b + "\r\n", {1, 0}},
      {"no final line feed", a + "\n" + b, {1, 0}},
      {"torn last line", a + "\n" + b + "\n{\"status\":\"o", {1, 0}},
      {"not JSON, an array, a number and a string", "garbage\n[1,2]\n42\n\"text\"\n" + a + "\n", {4}},
      {"deleted true hides, any other deleted value keeps",
       R"({"deleted":true})" "\n" R"({"deleted":"true"})" "\n" R"({"deleted":false})" "\n", {2, 1}},
      {"bytes that are no UTF-8 spoil only their own line",
       a + "\n{\"status\":\"ok\"}\xff\xfe\n" + b + "\n", {2, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_bytes(file, row.bytes);
    const json list = store.read();
    EXPECT_EQ(ids_of(list), row.ids);
    // Walking the entries one by one meets the same entries in the same order.
    json walked = json::array();
    store.for_each_entry([&](const json& entry) { walked.push_back(entry); });
    EXPECT_EQ(walked, list);
  }
}

TEST_F(HistoryFixture, OkEntriesAreCountedOnTheListUpToEnough) {
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t enough;
    std::size_t count;
  };
  const std::string ok = R"({"status":"ok","file":"/a"})" "\n";
  const Row rows[] = {
      {"no file", "", 50, 0},
      {"ok entries among others", ok + R"({"status":"failed"})" "\n" + ok, 50, 2},
      {"stops at enough", ok + ok + ok, 2, 2},
      {"nothing is asked for", ok, 0, 0},
      {"a deleted entry, another letter case, a value that is no string",
       R"({"status":"ok","deleted":true})" "\n" R"({"status":"OK"})" "\n" R"({"status":["ok"]})" "\n", 50, 0},
      {"only an entry's own status counts",
       R"({"error":{"status":"ok"},"retry":{"status":"ok"},"name":"ok"})" "\n" R"({"status":"failed","x":[{"status":"ok"}]})" "\n",
       50, 0},
      {"a torn last line and a line that is no JSON", ok + "garbage\n" + R"({"status":"ok")", 50, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_bytes(file, row.bytes);
    EXPECT_EQ(store.count_ok(row.enough), row.count);
  }
}

TEST_F(HistoryFixture, ListFormHidesContentAndRetryBehindFlags) {
  write_bytes(file,
              R"({"content":null,"retry":{"file":"/a"},"id":77,"status":"failed"})" "\n"
              R"({"content":"","retry":null,"status":"ok"})" "\n"
              "{\"content\":\"caf\xe9\",\"status\":\"ok\"}\n");
  const json list = store.read();
  ASSERT_EQ(list.size(), 3u);
  const json expected = json::array({
      {{"has_content", true}, {"has_retry", false}, {"id", 2}, {"status", "ok"}},
      {{"has_content", true}, {"has_retry", false}, {"id", 1}, {"status", "ok"}},
      {{"has_content", false}, {"has_retry", true}, {"id", 0}, {"status", "failed"}},
  });
  EXPECT_EQ(list, expected);
  // The Latin-1 byte is read lossily in full form too.
  const auto entry = store.read_entry(2);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["content"], "caf\xef\xbf\xbd");
}

// The list skips the extracted text quickly instead of parsing it; it must list exactly the lines
// that read as objects in full, with the same `has_content`.
TEST_F(HistoryFixture, ListAgreesWithTheFullReadingOnTrickyContents) {
  struct Row {
    const char* name;
    std::string line;
    bool listed;
  };
  const Row rows[] = {
      {"every simple escape", R"({"content":"a\"b\\c\/d\b\f\n\r\t","status":"ok"})", true},
      {"escaped characters and a surrogate pair", R"({"content":"\u00e9\ud83d\ude00"})", true},
      {"lone high surrogate", R"({"content":"\ud800","status":"ok"})", false},
      {"lone low surrogate", R"({"content":"\udc00"})", false},
      {"high surrogate before no low one", R"({"content":"\ud800\u0041"})", false},
      {"raw tab inside the text", "{\"content\":\"tab\there\"}", false},
      {"unknown escape", R"({"content":"\x41"})", false},
      {"bad hex digit", R"({"content":"\u12G4"})", false},
      {"NUL escape", R"({"content":"\u0000"})", true},
      {"content that is no text", R"({"content":12,"status":"ok"})", true},
      {"null content", R"({"content":null})", true},
      {"a later null wins", R"({"content":"x","content":null})", true},
      {"a later text wins", R"({"content":null,"content":"x"})", true},
      {"nested content is the reader's", R"({"retry":{"content":"\ud800"}})", false},
      {"nested and top-level content", R"({"retry":{"content":"ok"},"content":"y"})", true},
      {"escaped key", R"({"cont\u0065nt":"x"})", true},
      {"unterminated text", R"({"content":"x})", false},
      {"trailing text", R"({"content":"x"} trailing)", false},
      {"trailing comma", R"({"content":"x",})", false},
      {"white space everywhere", R"( { "content" : "x" , "status" : "ok" } )", true},
      {"bytes that are no UTF-8 in the text", "{\"content\":\"caf\xe9\"}", true},
      {"bytes that are no UTF-8 elsewhere", "{\"a\":\"\xff\",\"content\":\"x\"}", true},
  };
  std::string bytes;
  for (const auto& row : rows) bytes += row.line + "\n";
  write_bytes(file, bytes);
  std::map<std::uint64_t, json> listed;
  for (const auto& entry : store.read()) listed[entry["id"].get<std::uint64_t>()] = entry;
  for (std::size_t id = 0; id < std::size(rows); ++id) {
    SCOPED_TRACE(rows[id].name);
    const auto full = store.read_entry(id);
    const bool object = full && full->is_object();
    EXPECT_EQ(object, rows[id].listed);
    ASSERT_EQ(listed.count(id) == 1, object);
    if (!object) continue;
    const bool has_content = full->contains("content") && !(*full)["content"].is_null();
    EXPECT_EQ(listed[id]["has_content"], has_content);
    EXPECT_FALSE(listed[id].contains("content"));
  }
}

// Nesting is limited as everywhere JSON is read: a line nested deeper (a damaged file, a copied
// predecessor history) reads as unreadable like any garbage line, and costs no other entry. Too
// deep for the stack were it parsed, copied or written out level by level.
TEST_F(HistoryFixture, LinesNestedTooDeeplyReadAsUnreadable) {
  const auto nested = [](std::size_t levels, char open, char close) {
    return std::string(levels, open).append(levels, close);
  };
  const auto objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return text.append("1").append(levels, '}');
  };
  struct Row {
    const char* name;
    std::string line;
    bool listed;
  };
  const std::size_t deep = 200000;
  const Row rows[] = {
      {"arrays deep in a member", R"({"status":"ok","x":)" + nested(deep, '[', ']') + "}", false},
      {"objects deep in a member", R"({"status":"ok","x":)" + objects(deep) + "}", false},
      {"deep under content", R"({"content":)" + nested(deep, '[', ']') + "}", false},
      {"deep under retry", R"({"retry":)" + objects(deep) + "}", false},
      {"a deep array as the whole line", nested(deep, '[', ']'), false},
      {"deep and torn", R"({"x":)" + std::string(deep, '['), false},
      {"the deepest a line may be", R"({"x":)" + nested(255, '[', ']') + "}", true},
      {"one level more", R"({"x":)" + nested(256, '[', ']') + "}", false},
      {"the deepest content", R"({"content":)" + objects(255) + "}", true},
      {"brackets inside a text do not nest", R"({"x":")" + std::string(deep, '[') + R"("})", true},
  };
  const std::string good = R"({"status":"ok","file":"/good"})";
  std::string bytes = good + "\n";
  for (const auto& row : rows) bytes += row.line + "\n";
  bytes += good + "\n";
  write_bytes(file, bytes);

  // The start reads the list text first; each reading agrees with the line-by-line one.
  const json expected = scratch_list(bytes);
  EXPECT_EQ(*store.read_text(), dump_compact(expected));
  EXPECT_EQ(store.read(), expected);
  std::vector<std::uint64_t> ids = {std::size(rows) + 1};
  for (std::size_t i = std::size(rows); i-- > 0;) {
    if (rows[i].listed) ids.push_back(i + 1);
  }
  ids.push_back(0);
  EXPECT_EQ(ids_of(expected), ids);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto full = store.read_entry(i + 1);
    EXPECT_EQ(full.has_value(), rows[i].listed);
    if (!rows[i].listed) {
      EXPECT_FALSE(store.mark_deleted(i + 1));
    }
  }
  // Deleting another entry writes the deep lines back as they were.
  ASSERT_TRUE(store.mark_deleted(0));
  const std::string after = read_file(file);
  EXPECT_EQ(after.substr(after.find('\n')), bytes.substr(bytes.find('\n')));
}

TEST_F(HistoryFixture, SingleEntryByLineNumber) {
  write_bytes(file, R"({"status":"ok","id":9})" "\n\n" "[1,2]\n" R"({"deleted":true,"status":"ok"})" "\nnope\n");
  struct Row {
    const char* name;
    std::uint64_t id;
    std::optional<json> expected;
  };
  const Row rows[] = {
      {"object gets its line number as id", 0, json{{"id", 0}, {"status", "ok"}}},
      {"blank line", 1, std::nullopt},
      {"array returned unchanged", 2, json::array({1, 2})},
      {"deleted entry is still found", 3, json{{"deleted", true}, {"id", 3}, {"status", "ok"}}},
      {"not JSON", 4, std::nullopt},
      {"past the end", 5, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(store.read_entry(row.id), row.expected);
  }
}

TEST_F(HistoryFixture, AppendAfterATornLineStartsAFreshLine) {
  write_bytes(file, "{\"status\":\"ok\"}\n{\"status\":\"fai");
  EXPECT_TRUE(store.append({{"event", "failed"}, {"file", "/x"}}, nullptr, "p"));
  const auto lines = read_file(file);
  EXPECT_EQ(lines.substr(0, lines.find("\n{\"aborted\"") + 1), "{\"status\":\"ok\"}\n{\"status\":\"fai\n");
  EXPECT_EQ(ids_of(store.read()), (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ((*store.read_entry(2))["file"], "/x");
}

// The process may write files up to `bytes` long while it lives; a write past that is cut short
// and then fails with EFBIG, as a full disk cuts it.
struct FileSizeLimit {
  rlimit before{};
  void (*handler)(int) = SIG_ERR;
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before);
    handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
  }
};

TEST_F(HistoryFixture, ALineTheDiskTakesOnlyPartOfLeavesNoFragmentAndIsToldOnce) {
  korvane::testing::FakeShell shell;
  const json event = {{"event", "pushed"}, {"file", "/a.pdf"}, {"content", std::string(500, 'x')}};
  append_history_telling(store, shell, event, nullptr, "");  // a line written: nothing to tell
  const std::string first = read_file(file);
  struct Row {
    const char* name;
    std::string before;  // the file's bytes before the appends
  };
  const Row rows[] = {
      {"after whole lines", first},
      {"after a torn line, which stays as it was", first + R"({"status":"ok")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_bytes(file, row.before);
    {
      const FileSizeLimit limit(row.before.size() + 40);
      EXPECT_FALSE(store.append(event, nullptr, ""));
      append_history_telling(store, shell, event, nullptr, "");
      append_history_telling(store, shell, event, nullptr, "");
    }
    EXPECT_EQ(read_file(file), row.before);
    ASSERT_EQ(shell.notifications.size(), 1u);
    EXPECT_EQ(shell.notifications[0].first, "Korvane");
    EXPECT_NE(shell.notifications[0].second.find("Push-Verlauf konnte nicht geschrieben werden: "),
              std::string::npos);
    // Written again, the next failure is told again.
    append_history_telling(store, shell, event, nullptr, "");
    EXPECT_EQ(ids_of(store.read()).size(), 2u);
    shell.notifications.clear();
  }
}

TEST_F(HistoryFixture, DeletionMarksTheLineAndRewritesTheRestUnchanged) {
  write_bytes(file, "{\"status\":\"ok\",\"file\":\"/a\"}\r\n{\"status\":\"ok\"}\xff\r\n{\"status\":\"failed\"}\r\n");
  ASSERT_TRUE(store.mark_deleted(0));
  EXPECT_EQ(read_file(file),
            "{\"deleted\":true,\"file\":\"/a\",\"status\":\"ok\"}\n{\"status\":\"ok\"}\xff\n{\"status\":\"failed\"}\n");
  EXPECT_EQ(ids_of(store.read()), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ((*store.read_entry(0))["deleted"], true);
  // Marking again keeps it marked.
  ASSERT_TRUE(store.mark_deleted(0));
  EXPECT_EQ((*store.read_entry(0))["deleted"], true);
}

TEST_F(HistoryFixture, DeletionErrorsLeaveTheFileAlone) {
  EXPECT_EQ(store.mark_deleted(0).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(file));

  const std::string bytes = R"({"status":"ok"})" "\n[1]\n{broken\n";
  write_bytes(file, bytes);
  struct Row {
    const char* name;
    std::uint64_t id;
    std::string error_part;
  };
  const Row rows[] = {
      {"id equal to the number of lines", 3, "Verlaufseintrag nicht gefunden"},
      {"line holds an array", 1, "Verlaufseintrag ist kein Objekt"},
      {"line is no JSON: the reader names line and column", 2, "line 1, column 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto status = store.mark_deleted(row.id);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find(row.error_part), std::string::npos) << status.error();
    EXPECT_EQ(read_file(file), bytes);
  }
}

// The file a deletion of line `id` leaves, by the rule read whole: every line as it was but
// without the carriage return before its line feed, line `id` marked, a line feed after each.
std::string deleted_by_rule(const std::string& bytes, std::uint64_t id) {
  std::string out;
  const auto lines = split_json_lines(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == id) {
      json value = json::parse(utf8::decode_lossy(lines[i]));
      value["deleted"] = true;
      out += dump_compact(value);
    } else {
      out += lines[i];
    }
    out += '\n';
  }
  return out;
}

// The deletion copies the file in blocks and holds only the line it marks: wherever the blocks
// end (in a line, between a carriage return and its line feed, in the marked line), the file and
// the list it leaves are the ones the rule gives, and the list kept before it still agrees after.
TEST(HistoryDeletion, StreamedRewriteEqualsTheRuleWhereverBlocksEnd) {
  const std::string long_line = R"({"content":")" + std::string(5000, 'x') + R"(","status":"ok"})";
  const std::string bytes = std::string(R"({"status":"ok","file":"/a"})") + "\r\n" + "\n" + long_line +
                            "\r\n" + "{\"file\":\"/\xff\",\"status\":\"failed\"}\n" + "not json\r\r\n" +
                            long_line + "\n" + R"({"status":"ok","file":"/torn"})" + "\r";
  const std::uint64_t lines = split_json_lines(bytes).size();
  for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096},
                                  HistoryStore::kChunkBytes}) {
    for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{2}, std::uint64_t{3}, lines - 2, lines - 1}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", line " + std::to_string(id));
      ScopedTempDir dir;
      const HistoryStore store(dir.path(), block);
      write_bytes(store.path(), bytes);
      ASSERT_EQ(*store.read_text(), dump_compact(scratch_list(bytes)));
      ASSERT_TRUE(store.mark_deleted(id));
      const std::string expected = deleted_by_rule(bytes, id);
      EXPECT_EQ(read_file(store.path()), expected);
      EXPECT_EQ(*store.read_text(), dump_compact(scratch_list(expected)));
      // A second deletion builds on the list kept across the first.
      ASSERT_TRUE(store.mark_deleted(0));
      EXPECT_EQ(*store.read_text(), dump_compact(scratch_list(deleted_by_rule(expected, 0))));
    }
    ScopedTempDir dir;
    const HistoryStore store(dir.path(), block);
    write_bytes(store.path(), bytes);
    EXPECT_EQ(store.mark_deleted(lines).error(), "Verlaufseintrag nicht gefunden");
    EXPECT_NE(store.mark_deleted(lines - 3).error().find("line 1, column 2"), std::string::npos);
    EXPECT_EQ(read_file(store.path()), bytes);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// The list's texts are kept out of the process's memory: once no caller holds the answer, it is
// gone, and the next read makes the same text again without reading the file afresh.
TEST_F(HistoryFixture, KeptListHoldsNoTextNoCallerHolds) {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) {
    bytes += R"({"content":"text","file":"/f)" + std::to_string(i) + R"(","status":"ok"})" "\n";
  }
  write_bytes(file, bytes);
  const std::string expected = dump_compact(scratch_list(bytes));
  std::weak_ptr<const std::string> first;
  {
    const auto answer = store.read_text();
    first = answer;
    EXPECT_EQ(*answer, expected);
    // Asked again while held: the same text, not a copy.
    EXPECT_EQ(store.read_text().get(), answer.get());
  }
  EXPECT_TRUE(first.expired());
  // The file is not read again: a change in its first bytes, with its time put back, which only a
  // read would see, is not seen.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  {
    std::fstream edit(file, std::ios::binary | std::ios::in | std::ios::out);
    edit.seekp(static_cast<std::streamoff>(bytes.find("/f1")));
    edit << "/g1";
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(*store.read_text(), expected);
}

TEST_F(HistoryFixture, PredecessorHistoryIsCopiedOnceAndKeepsItsIds) {
  write_bytes(legacy, "\n" R"({"status":"ok","file":"/old"})" "\n");
  EXPECT_EQ(ids_of(store.read()), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(read_file(file), read_file(legacy));
  // Ours exists now: the legacy file is never read again.
  write_bytes(legacy, R"({"status":"ok"})" "\n" R"({"status":"ok"})" "\n" R"({"status":"ok"})" "\n");
  EXPECT_TRUE(store.append({{"event", "pushed"}}, nullptr, ""));
  EXPECT_EQ(ids_of(store.read()), (std::vector<std::uint64_t>{2, 1}));
}

TEST_F(HistoryFixture, ConcurrentAppendsAndDeletionsLoseNoLine) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  EXPECT_TRUE(store.append({{"event", "failed"}, {"file", "/first"}}, nullptr, ""));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string big(3000, 'a' + t);  // longer than one pipe-sized write chunk
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(store.append({{"event", "pushed"}, {"file", "/t" + std::to_string(t)}, {"content", big}},
                     nullptr, ""));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.mark_deleted(0));
  });
  for (auto& thread : threads) thread.join();

  const std::string bytes = read_file(file);
  int lines = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    const auto end = bytes.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(parse_json(std::string_view(bytes).substr(start, end - start))) << "line " << lines;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 1 + kThreads * kEach);
  EXPECT_EQ(store.read().size(), static_cast<std::size_t>(kThreads * kEach));
}

// The list kept between reads: after every kind of change the answer equals a read from
// scratch (the same bytes in a folder of their own).
TEST_F(HistoryFixture, KeptListFollowsEveryChangeOfTheFile) {
  const std::string a = R"({"status":"ok","file":"/a","content":"x"})";
  const std::string b = R"({"status":"failed","file":"/b","retry":{"c":1}})";
  const std::string start = a + "\n" + b + "\n";
  const auto set_time = [](const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto append_bytes = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  };
  struct Row {
    const char* name;
    std::string before;
    std::function<void(HistoryStore&, const fs::path&)> change;
  };
  const Row rows[] = {
      {"an append of ours", start,
       [](HistoryStore& s, const fs::path&) { ASSERT_TRUE(s.append({{"event", "pushed"}, {"file", "/c"}}, nullptr, "")); }},
      {"lines appended by hand, a blank one among them", start,
       [&](HistoryStore&, const fs::path& f) { append_bytes(f, "\n" + a + "\r\n"); }},
      {"a deletion's rewrite", start, [](HistoryStore& s, const fs::path&) { ASSERT_TRUE(s.mark_deleted(0)); }},
      {"a shrink", start, [&](HistoryStore&, const fs::path& f) { write_bytes(f, a + "\n"); }},
      {"a replaced file of the same length",
       start,
       [&](HistoryStore&, const fs::path& f) {
         std::string other = start;
         other.replace(other.find("/a"), 2, "/z");
         write_bytes(f.parent_path() / "other", other);
         fs::rename(f.parent_path() / "other", f);
       }},
      {"the same length rewritten in place and touched",
       start,
       [&](HistoryStore&, const fs::path& f) {
         std::string other = start;
         other.replace(other.find("/a"), 2, "/z");
         write_bytes(f, other);
         set_time(f, 1000);
       }},
      {"only touched", start, [&](HistoryStore&, const fs::path& f) { set_time(f, 2000); }},
      {"a torn last line completed later", start + R"({"status":"o)",
       [&](HistoryStore&, const fs::path& f) { append_bytes(f, R"(k","file":"/t"})" "\n"); }},
      {"a whole last line without its line feed, then more", start + a,
       [&](HistoryStore&, const fs::path& f) { append_bytes(f, "\n" + b + "\n"); }},
  };
  // Line by line with nothing kept (`scratch_list`): reading another store in between would drop
  // what this one kept, and the change would be read whole.
  // Each change with the last answer let go, and held, as the bridge holds a window's last one.
  // The dashboard's figures, asked for first after the change or not at all, read the change
  // too: the list that follows is still the file's.
  constexpr std::uint64_t kNow = 1'000'000;
  for (const bool figures_first : {false, true}) for (const bool held : {false, true}) for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (held ? ", the last answer held" : "") +
                 (figures_first ? ", the figures asked for first" : ""));
    write_bytes(file, row.before);
    ASSERT_EQ(store.read(), scratch_list(row.before));
    const auto last = held ? store.read_text() : nullptr;
    row.change(store, file);
    const json figures = figures_first ? store.figures(kNow) : json();
    const json expected = scratch_list(read_file(file));
    EXPECT_EQ(store.read(), expected);
    EXPECT_EQ(*store.read_text(), dump_compact(expected));
    // Read again unchanged: the same.
    EXPECT_EQ(store.read(), expected);
    // A store of its own over the same bytes agrees.
    ScopedTempDir scratch;
    HistoryStore fresh(scratch.path());
    write_bytes(fresh.path(), read_file(file));
    EXPECT_EQ(fresh.read(), expected);
    EXPECT_EQ(*fresh.read_text(), dump_compact(expected));
    if (figures_first) EXPECT_EQ(fresh.figures(kNow), figures);
  }
}

// The dashboard's figures over a table of histories (tests/fixtures/history/figures.json, which
// the page's tests read too, to show that these are the figures of the list): counted from what
// is kept beside each entry, for a file read at once, in chunks on several threads, and one that
// grew a line at a time, read after each.
TEST(HistoryFigures, CountedFromWhatIsKeptOfEachEntry) {
  const json cases = json::parse(read_file(korvane::testing::fixture_path("history/figures.json")));
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.at("name").get<std::string>());
    const std::string history = row.at("history");
    const auto now = row.at("now").get<std::uint64_t>();
    for (const std::size_t chunk_bytes : {std::size_t{1}, HistoryStore::kChunkBytes}) {
      ScopedTempDir dir;
      const HistoryStore store(dir.path(), chunk_bytes);
      write_bytes(store.path(), history);
      EXPECT_EQ(store.figures(now), row.at("figures"));
    }
    ScopedTempDir dir;
    const HistoryStore store(dir.path());
    for (std::size_t end = 0; (end = history.find('\n', end)) != std::string::npos;) {
      write_bytes(store.path(), history.substr(0, ++end));
      store.figures(now);
    }
    write_bytes(store.path(), history);
    EXPECT_EQ(store.figures(now), row.at("figures"));
  }
}

// A deletion takes its entry out of the figures, also when it was among the ones shown.
TEST_F(HistoryFixture, FiguresLeaveADeletedEntryOut) {
  write_bytes(file, R"({"method":"pdf","name":"a","status":"ok","ts":990})" "\n"
                    R"({"method":"pdf","name":"b","status":"ok","ts":995})" "\n");
  ASSERT_EQ(store.figures(1000).at("ok"), 2);
  ASSERT_TRUE(store.mark_deleted(1));
  const json figures = store.figures(1000);
  EXPECT_EQ(figures.at("entries"), 1);
  EXPECT_EQ(figures.at("methods"), json::parse(R"([["pdf",1]])"));
  EXPECT_EQ(figures.at("week_names"), json::array({"a"}));
  EXPECT_EQ(ids_of(figures.at("recent")), std::vector<std::uint64_t>{0});
}

// Many new lines are parsed in chunks on several threads: whatever the chunk size, the list is
// the one a read line by line gives, ids and order included, for a first read and an append.
TEST(HistoryChunks, ChunkedReadEqualsTheLineByLineRead) {
  const auto lines_from = [](int first, int count) {
    std::string bytes;
    for (int i = first; i < first + count; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 9) {
        case 0: bytes += "\n"; break;
        case 1: bytes += "[" + n + "]\n"; break;
        case 2: bytes += R"({"deleted":true,"file":"/d)" + n + "\"}\n"; break;
        case 3: bytes += "{\"file\":\"/\xff" + n + "\",\"status\":\"ok\"}\r\n"; break;
        case 4:  // a text long enough to hold several cuts, with escaped line feeds in it
          bytes += R"({"content":")" + std::string(3000, 'x') + R"(\n\n","file":"/c)" + n + "\"}\n";
          break;
        case 5: bytes += "not json " + n + "\n"; break;
        default:
          bytes += R"({"file":"/f)" + n + R"(","retry":{"a":)" + n + R"(},"status":"failed"})" "\n";
      }
    }
    return bytes;
  };
  const std::string first = lines_from(0, 200);
  const std::string more = lines_from(200, 100) + R"({"file":"/torn)";
  for (const std::size_t chunk_bytes : {std::size_t{1}, std::size_t{64}, std::size_t{997}, std::size_t{5000},
                                        first.size() / 2, HistoryStore::kChunkBytes}) {
    SCOPED_TRACE(chunk_bytes);
    ScopedTempDir dir;
    const HistoryStore store(dir.path(), chunk_bytes);
    write_bytes(store.path(), first);
    const json expected = scratch_list(first);
    ASSERT_EQ(store.read(), expected);
    EXPECT_EQ(*store.read_text(), dump_compact(expected));
    const auto held = store.read_text();  // as the bridge holds it
    std::ofstream(store.path(), std::ios::binary | std::ios::app) << more;
    const json appended = scratch_list(first + more);
    EXPECT_EQ(*store.read_text(), dump_compact(appended));
    EXPECT_EQ(store.read(), appended);
  }
}

// The list form of `line` as the reader makes it, as text; none when the list leaves it out.
std::optional<std::string> read_list_text(std::string_view line, std::uint64_t id) {
  auto entry = history_list_entry(line, id);
  if (!entry) return std::nullopt;
  return dump_compact(*entry);
}

// The lines the program writes are listed from their own bytes, each exactly as the reader lists
// it; a deleted one is left out.
TEST(HistorySplice, LinesTheProgramWritesAreListedWithoutTheReader) {
  const json retry = {{"content", "Text"}, {"slug", "s"}, {"tries", {1, 2, {{"b", nullptr}, {"a", -7}}}}};
  const json events[] = {
      {{"event", "pushed"}, {"file", "/home/anna/Bericht 1.pdf"}, {"chars", 600}, {"content", "# Bericht\n\nx"},
       {"name", "Bericht 1.pdf"}, {"slug", "bericht-1"}, {"method", "pdf"}},
      {{"event", "failed"}, {"file", "/a"}, {"error", "GBrain nicht erreichbar"}, {"retry", retry}},
      {{"event", "skipped"}, {"aborted", true}},
      {{"event", "pushed"}, {"name", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
       {"content", ""}, {"chars", -5}},
      {{"event", "failed"}, {"error", "quote \" backslash \\ slash / tab \t nul " + std::string(1, '\0') +
                                          " \x01\x1f\x7f line\r\n"},
       {"chars", 999999999999999999}},
      {{"event", "pushed"}, {"error", {{"code", 3}, {"detail", {{"z", true}, {"a", json::array()}}}}},
       {"aborted", nullptr}, {"chars", 0}},
  };
  const json preview = {{"event", "preview_ready"}, {"content", "vorschau"}, {"method", "text"}};
  std::vector<std::string> lines;
  for (const auto& event : events) {
    lines.push_back(dump_compact(history_entry_for(event, nullptr, "gbrain-default", 1700000000000)));
    lines.push_back(dump_compact(history_entry_for(event, &preview, "", 0)));
  }
  // Members the list form replaces, and `deleted` that is no true.
  lines.push_back(R"({"has_content":7,"has_retry":"x","id":77,"status":"ok"})");
  lines.push_back(R"({"deleted":false,"id":{"a":1},"zz":null})");
  lines.push_back(R"({"deleted":"true","status":"ok"})");
  lines.push_back(R"({})");
  for (std::size_t id = 0; id < lines.size(); ++id) {
    SCOPED_TRACE(lines[id]);
    std::string out = "kept|";
    ASSERT_EQ(splice_list_line(lines[id], id, out), SplicedLine::listed);
    const auto expected = read_list_text(lines[id], id);
    ASSERT_TRUE(expected);
    EXPECT_EQ(out, "kept|" + *expected);
  }
  json deleted = history_entry_for(events[0], nullptr, "", 1);
  deleted["deleted"] = true;
  std::string out;
  EXPECT_EQ(splice_list_line(dump_compact(deleted), 3, out), SplicedLine::left_out);
  // Keys out of order are put in order (as a line written by another program has them).
  EXPECT_EQ(splice_list_line(R"({"status":"ok","content":"x","deleted":true})", 3, out), SplicedLine::left_out);
  EXPECT_EQ(splice_list_line(R"({"status":"ok","content":"x","aborted":false})", 3, out), SplicedLine::listed);
  EXPECT_EQ(out, R"({"aborted":false,"has_content":true,"has_retry":false,"id":3,"status":"ok"})");
}

// Whatever a line holds, the list from its bytes is the reader's list, or the line is left to the
// reader with nothing written: lines in the program's form, the tricky ones above, and each of
// them changed at random places.
TEST(HistorySplice, AnyLineIsListedAsTheReaderListsItOrLeftToIt) {
  std::vector<std::string> bases = {
      dump_compact(history_entry_for({{"event", "failed"}, {"file", "/a"}, {"content", "x\ny"},
                                      {"retry", {{"content", "t"}, {"n", {1, 2}}}}, {"chars", 12}},
                                     nullptr, "g", 1700000000000)),
      R"({"content":"a\"b\\c\/d\b\f\n\r\t","status":"ok"})",
      R"({"content":"\u00e9\ud83d\ude00","name":"\u00e9"})",
      R"({"content":"\ud800","status":"ok"})",
      R"({"content":"x","content":null})",
      R"({"cont\u0065nt":"x","s":"\u001f\u0008"})",
      R"( { "content" : "x" , "status" : "ok" } )",
      "{\"a\":\"\xff\",\"content\":\"caf\xe9\",\"b\":\"\xc3\xa9\xed\xa0\x80\"}",
      R"({"chars":-0,"n":01,"f":1.5,"e":1e400,"big":123456789012345678901234})",
      R"({"deleted":true,"deleted":false,"status":"ok"})",
      R"({"content":"x","deleted":true,"retry":{"a":[1]},"status":"ok"})",
      R"({"x":[[[]]],"y":{"b":1,"a":2},"retry":{"b":1,"b":[true,false,null]}})",
      R"([{"status":"ok"}])",
  };
  const std::string palette = "\"\\{}[],:01-.eE tnfu\x01\x7f\xc3\xa9\xff";
  std::mt19937 random(52);
  const std::size_t base_count = bases.size();
  for (int i = 0; i < 30000; ++i) {
    std::string line = bases[random() % base_count];
    for (int changes = 1 + static_cast<int>(random() % 3); changes-- > 0 && !line.empty();) {
      const std::size_t at = random() % line.size();
      const char c = palette[random() % palette.size()];
      switch (random() % 3) {
        case 0: line[at] = c; break;
        case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: line.erase(at, 1);
      }
    }
    bases.push_back(line);
  }
  std::size_t listed = 0;
  std::size_t left_out = 0;
  for (std::size_t id = 0; id < bases.size(); ++id) {
    const std::string& line = bases[id];
    SCOPED_TRACE(line);
    std::string out = "kept|";
    const SplicedLine spliced = splice_list_line(line, id, out);
    const auto expected = read_list_text(line, id);
    if (spliced == SplicedLine::listed) {
      ++listed;
      ASSERT_TRUE(expected);
      ASSERT_EQ(out, "kept|" + *expected);
    } else {
      ASSERT_EQ(out, "kept|");
      if (spliced == SplicedLine::left_out) {
        ++left_out;
        ASSERT_FALSE(expected);
      }
    }
  }
  // Both outcomes came up often enough to mean something.
  EXPECT_GT(listed, 1000u);
  EXPECT_GT(left_out, 10u);
}

TEST_F(HistoryFixture, HundredThousandLines) {
  constexpr std::size_t kLines = 100000;
  std::string bytes;
  for (std::size_t i = 0; i < kLines; ++i) {
    if (i % 1000 == 500) {
      bytes += "\n";  // a blank line now and then still counts
    } else {
      bytes += R"({"file":"/f)" + std::to_string(i) + R"(","status":"ok","content":"x"})" "\n";
    }
  }
  write_bytes(file, bytes);
  const json list = store.read();
  ASSERT_EQ(list.size(), kLines - kLines / 1000);
  EXPECT_EQ(list.front()["id"], kLines - 1);
  EXPECT_EQ(list.back()["id"], 0);
  ASSERT_TRUE(store.mark_deleted(54321));
  EXPECT_EQ(store.read().size(), kLines - kLines / 1000 - 1);
  EXPECT_EQ((*store.read_entry(kLines - 1))["file"], "/f" + std::to_string(kLines - 1));
  EXPECT_EQ((*store.read_entry(54321))["deleted"], true);
}

}  // namespace
}  // namespace korvane::capture
