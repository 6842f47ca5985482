/*
 * Checks reading a file whole and reading just its last lines, both of which report through
 * FileRead: the bytes on success, an errno value otherwise. Each test runs a table of rows against
 * a temporary folder, covering paths that are not regular files and line ends placed awkwardly for
 * a reader that works in blocks from the end.
 */
#include "platform/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

TEST(ReadWholeFile, ReadsOnlyRegularFiles) {
  korvane::testing::ScopedTempDir dir;
  const auto regular = dir.path() / "settings.json";
  std::ofstream(regular, std::ios::binary) << "{\"a\":1}";
  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir.path() / "folder.json";
  std::filesystem::create_directory(folder);
  const auto link = dir.path() / "link.json";
  std::filesystem::create_symlink(regular, link);

  struct Row {
    const char* name;
    std::filesystem::path path;
    std::optional<std::string> bytes;
    int error;
  };
  // Links are followed, so a link to a regular file reads like the file itself. An error of 0 goes
  // with bytes being set, and missing() holds for ENOENT alone, not for the other failures.
  const Row rows[] = {
      {"a regular file", regular, "{\"a\":1}", 0},
      {"a link to one", link, "{\"a\":1}", 0},
      // Without a writer a FIFO would block the reader for ever.
      {"a FIFO", fifo, std::nullopt, EINVAL},
      {"a device that never ends", "/dev/zero", std::nullopt, EINVAL},
      {"a folder", folder, std::nullopt, EISDIR},
      {"nothing there", dir.path() / "missing.json", std::nullopt, ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const FileRead read = read_whole_file(row.path);
    EXPECT_EQ(read.bytes, row.bytes);
    EXPECT_EQ(read.error, row.error);
    EXPECT_EQ(read.missing(), row.error == ENOENT);
  }
}

// Lines that cross the 64 KiB blocks the end is read in, with and without a final line end.
TEST(ReadLastLines, KeepsTheLastLinesWhereverTheBlocksEnd) {
  // 70 KiB is more than one 64 KiB block, so finding the start of a single line takes more than
  // one read.
  const std::string wide(70 * 1024, 'w');  // longer than a block
  std::string many;
  // This makes 538894 bytes, several blocks long, while the 300 lines kept are 11 bytes each and
  // come to 3300.
  for (int i = 1; i <= 50000; ++i) many += "line " + std::to_string(i) + "\n";
  std::string many_last;
  for (int i = 49701; i <= 50000; ++i) many_last += "line " + std::to_string(i) + "\n";
  struct Row {
    const char* name;
    std::string content;
    std::size_t count;
    std::string expected;
  };
  // A final line end closes the last line and does not open an empty one: of "a\nb\nc\nd\n" the
  // last three lines are b, c and d. In the block edge row the line end is byte 65536, the last of
  // the file's first 64 KiB.
  const Row rows[] = {
      {"more lines than kept", many, 300, many_last},
      {"the same without the final line end", many.substr(0, many.size() - 1), 300,
       many_last.substr(0, many_last.size() - 1)},
      {"fewer lines than kept", "a\nb\n", 300, "a\nb\n"},
      {"exactly as many", "a\nb\nc", 3, "a\nb\nc"},
      {"one more", "a\nb\nc\nd\n", 3, "b\nc\nd\n"},
      {"lines wider than a block", "x\n" + wide + "\n" + wide + "\n", 2, wide + "\n" + wide + "\n"},
      {"a line end on a block's edge", std::string(64 * 1024 - 1, 'a') + "\n" + "b\n", 1, "b\n"},
      {"empty lines count", "a\n\n\n", 2, "\n\n"},
      {"an empty file", "", 300, ""},
      {"nothing kept", "a\n", 0, ""},
  };
  korvane::testing::ScopedTempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = dir.path() / "Vessik.log";
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << row.content; }
    const FileRead read = read_last_lines(file, row.count);
    // Stops the test before the dereference below if there are no bytes, and prints the errno
    // value.
    ASSERT_TRUE(read.bytes) << read.error;
    EXPECT_EQ(*read.bytes, row.expected);
  }
  EXPECT_EQ(read_last_lines(dir.path(), 3).error, EISDIR);
  EXPECT_TRUE(read_last_lines(dir.path() / "missing.log", 3).missing());
}

}  // namespace
}  // namespace korvane::platform
