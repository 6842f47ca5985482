#include "platform/keep_aside.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(KeepAside, ReadableBytesAreCopiedAnUnreadableFileIsMovedAMissingOneNeedsNothing) {
  testing::ScopedTempDir temp;
  const fs::path file = temp.path() / "doc.json";

  EXPECT_TRUE(keep_unreadable_aside(file, read_whole_file(file)).ok());
  EXPECT_FALSE(fs::exists(invalid_copy_path(file)));

  std::ofstream(file, std::ios::binary) << "{kaputt";
  std::ofstream(invalid_copy_path(file), std::ios::binary) << "older copy";
  EXPECT_TRUE(keep_unreadable_aside(file, read_whole_file(file)).ok());
  EXPECT_EQ(testing::read_file(invalid_copy_path(file)), "{kaputt");
  EXPECT_EQ(testing::read_file(file), "{kaputt");

  // A read that failed (here: reported as such) moves the file itself.
  FileRead unreadable{std::nullopt, EACCES};
  EXPECT_TRUE(keep_unreadable_aside(file, unreadable).ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(testing::read_file(invalid_copy_path(file)), "{kaputt");
}

// A store that does not read is replaced only once its copy is kept; when the copy cannot be
// written (here a folder holds its name), the store stays as it was.
TEST(KeepAside, ReplacingAStoreThatDoesNotReadWaitsForItsCopy) {
  testing::ScopedTempDir temp;
  const fs::path file = temp.path() / "store.json";
  struct Row {
    const char* name;
    bool current_reads;
    bool copy_blocked;
    bool replaced;
    std::string copy;  // what the copy holds afterwards; empty: none
  };
  const Row rows[] = {
      {"a store that reads is replaced without a copy", true, false, true, ""},
      {"one that does not read is copied, then replaced", false, false, true, "{kaputt"},
      {"one whose copy cannot be written stays", false, true, false, ""},
      {"one that reads is replaced whatever blocks the copy", true, true, true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(invalid_copy_path(file));
    if (row.copy_blocked) fs::create_directories(invalid_copy_path(file) / "inside");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{kaputt";
    const auto replaced = replace_keeping_unreadable_aside(file, read_whole_file(file), row.current_reads, "{}");
    EXPECT_EQ(replaced.ok(), row.replaced);
    EXPECT_EQ(testing::read_file(file), row.replaced ? "{}" : "{kaputt");
    if (!row.replaced) {
      EXPECT_EQ(replaced.error().rfind(invalid_copy_path(file).string() + ": ", 0), 0u) << replaced.error();
    }
    if (!row.copy.empty()) {
      EXPECT_EQ(testing::read_file(invalid_copy_path(file)), row.copy);
    } else if (!row.copy_blocked) {
      EXPECT_FALSE(fs::exists(invalid_copy_path(file)));
    }
  }
  // A missing store needs no copy.
  fs::remove(file);
  EXPECT_TRUE(replace_keeping_unreadable_aside(file, read_whole_file(file), false, "{}").ok());
  EXPECT_EQ(testing::read_file(file), "{}");
}

// The change starts from what the file holds when it reads, from an empty value when it does
// not; a file that does not read is kept aside, and its copy blocked replaces nothing.
TEST(KeepAside, UpdatingADocumentChangesWhatReadsAndKeepsWhatDoesNotAside) {
  testing::ScopedTempDir temp;
  const fs::path file = temp.path() / "count";
  const auto read = [](const FileRead& current) -> std::optional<int> {
    if (!current.bytes || current.bytes->empty() || current.bytes->find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoi(*current.bytes);
  };
  const auto add_one = [](int& value) { ++value; };
  const auto write = [](int value) { return std::to_string(value); };
  struct Row {
    const char* name;
    const char* before;  // nullptr: no file
    bool copy_blocked;
    bool ok;
    std::string after;
    std::string copy;  // empty: none
  };
  const Row rows[] = {
      {"a missing file starts empty", nullptr, false, true, "1", ""},
      {"a file that reads is changed", "41", false, true, "42", ""},
      {"one that does not read starts empty after its copy", "zwei", false, true, "1", "zwei"},
      {"one whose copy cannot be written stays", "zwei", true, false, "zwei", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(invalid_copy_path(file));
    fs::remove(file);
    if (row.copy_blocked) fs::create_directories(invalid_copy_path(file) / "inside");
    if (row.before) std::ofstream(file, std::ios::binary) << row.before;
    const auto updated = update_document(file, read, add_one, write);
    EXPECT_EQ(updated.ok(), row.ok);
    EXPECT_EQ(testing::read_file(file), row.after);
    if (!row.copy.empty()) {
      EXPECT_EQ(testing::read_file(invalid_copy_path(file)), row.copy);
    } else if (!row.copy_blocked) {
      EXPECT_FALSE(fs::exists(invalid_copy_path(file)));
    }
  }
}

// Another program's document is only ever edited: never made, never kept aside, its rights and
// the link to it kept, and left alone when the change has nothing to write.
TEST(KeepAside, EditingAnotherProgramsDocumentTouchesOnlyAFileThatReads) {
  testing::ScopedTempDir temp;
  const fs::path target = temp.path() / "real" / "count";
  const fs::path link = temp.path() / "count";
  const auto read = [](const FileRead& current) -> Result<int> {
    if (!current.bytes) return fail("lesen");
    if (current.bytes->empty() || current.bytes->find_first_not_of("0123456789") != std::string::npos) {
      return fail("parsen");
    }
    return std::stoi(*current.bytes);
  };
  const auto write = [](int value) { return std::to_string(value); };
  struct Row {
    const char* name;
    const char* before;  // nullptr: no file
    int change;          // 0: nothing to write, -1: the change fails
    std::optional<mode_t> mode;
    std::string error;   // empty: it succeeds
    std::string after;   // empty: no file
    mode_t rights;
  };
  const Row rows[] = {
      {"a missing file is not made", nullptr, 1, std::nullopt, "lesen", "", 0},
      {"one that does not parse stays", "zwei", 1, std::nullopt, "parsen", "zwei", 0640},
      {"a failed change writes nothing", "41", -1, std::nullopt, "abgelehnt", "41", 0640},
      {"nothing to write leaves it", "41", 0, std::nullopt, "", "41", 0640},
      {"an edit keeps the rights", "41", 1, std::nullopt, "", "42", 0640},
      {"or sets the ones asked for", "41", 1, mode_t{0600}, "", "42", 0600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(target.parent_path());
    fs::remove(link);
    fs::create_directories(target.parent_path());
    fs::create_symlink(target, link);
    if (row.before) {
      std::ofstream(target, std::ios::binary) << row.before;
      fs::permissions(target, static_cast<fs::perms>(0640));
    }
    const auto change = [&](int& value) -> Result<bool> {
      if (row.change < 0) return fail("abgelehnt");
      value += row.change;
      return row.change > 0;
    };
    const auto edited = edit_document(link, read, change, write, {.mode = row.mode, .write_error_prefix = {}});
    EXPECT_EQ(edited.ok() ? "" : edited.error(), row.error);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(invalid_copy_path(target)));
    if (row.after.empty()) {
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    EXPECT_EQ(testing::read_file(target), row.after);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.rights);
  }
}

}  // namespace
}  // namespace korvane::platform
