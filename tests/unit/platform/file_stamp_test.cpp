/*
 * Checks the stamp by which a changed file is recognised, and the rule for when such a stamp can
 * be relied on. The first test changes a file in place and then replaces it, comparing stamps; the
 * second passes invented current times to the rule, so it needs no waiting.
 */
#include "platform/file_stamp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <chrono>
#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// Truncates and rewrites an existing file in place, so a second write keeps the inode.
void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(FileStamp, OnlyRegularFilesHaveOneAndAChangeOfSizeOrFileShowsInIt) {
  korvane::testing::ScopedTempDir dir;
  const auto file = dir.path() / "settings.json";
  write(file, "{\"a\":1}");
  const auto before = file_stamp(file);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, 7);

  const auto link = dir.path() / "link.json";
  fs::create_symlink(file, link);
  // The stamp describes the link's target, so both paths give equal stamps.
  EXPECT_EQ(file_stamp(link), before);

  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.json");
  for (const auto& none : {fifo, dir.path() / "folder.json", dir.path() / "missing.json"}) {
    SCOPED_TRACE(none.string());
    EXPECT_FALSE(file_stamp(none).has_value());
  }

  // One more digit takes the size from 7 to 8 bytes, so the stamps differ even if both writes got
  // the same times.
  write(file, "{\"a\":12}");
  EXPECT_NE(file_stamp(file), before);
  const auto grown = file_stamp(file);
  const auto other = dir.path() / "other.json";
  // Also 8 bytes, so size cannot tell this file from the grown one. Both exist at once until the
  // rename, which means that their inode numbers must differ.
  write(other, "{\"a\":21}");
  fs::rename(other, file);
  const auto replaced = file_stamp(file);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->inode, grown->inode);
}

TEST(FileStamp, IsTrustedOnlyWhenItsTimesLieASecondBeforeItWasTaken) {
  korvane::testing::ScopedTempDir dir;
  const auto file = dir.path() / "settings.json";
  write(file, "{}");
  const auto stamp = file_stamp(file);
  ASSERT_TRUE(stamp.has_value());
  struct statfs info {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &info), 0);
  // Whether the temporary folder's file system has times that can be relied on depends on the
  // machine, so the expected result for an old enough stamp is taken from here.
  const bool local = times_follow_changes(info.f_type);

  // The rows are offsets from the file's own change time, not from the time the test runs, so a
  // slow machine does not alter the results.
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamp->changed_ns)));
  struct Row {
    const char* name;
    std::chrono::system_clock::time_point now;
    bool trusted;
  };
  const Row rows[] = {
      // A write in the same tick of a coarse clock would leave the same times.
      {"taken as it was written", written, false},
      {"taken half a second after", written + std::chrono::milliseconds(500), false},
      {"taken two seconds after", written + std::chrono::seconds(2), local},
      {"times in the future of the clock", written - std::chrono::seconds(10), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(stamp_is_trusted(file, *stamp, row.now), row.trusted);
  }
}

}  // namespace
}  // namespace korvane::platform
