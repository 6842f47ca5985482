/*
 * Checks that remove_tree deletes the path it is given, with all below it if that is a folder, but
 * unlinks symbolic links without touching their targets. Each row builds its case in a folder of
 * its own and returns the path to remove. The loop then compares the outcome and checks that the
 * path is gone while the folder around it and the shared outside folder remain.
 */
#include "platform/remove_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself, so a dangling link counts as there although plain exists() would say
// no. With the error code, a failed lookup gives false instead of throwing.
bool there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

TEST(RemoveTree, TakesAwayThePathAndNeverWhatALinkLeadsTo) {
  korvane::testing::ScopedTempDir dir;
  // Outside every tree removed below: it must outlive each removal.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "kept.txt") << "kept";

  struct Row {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // builds the case below a folder of its own
    RemoveOutcome outcome;
  };
  const Row rows[] = {
      {"nothing there", [](const fs::path& at) { return at / "missing"; }, RemoveOutcome::Absent},
      {"below a file", [](const fs::path& at) {
         std::ofstream(at / "file") << "x";
         return at / "file" / "below";
       }, RemoveOutcome::Absent},
      {"a file", [](const fs::path& at) {
         std::ofstream(at / "file") << "x";
         return at / "file";
       }, RemoveOutcome::Removed},
      {"a dangling link", [](const fs::path& at) {
         fs::create_symlink(at / "gone", at / "link");
         return at / "link";
       }, RemoveOutcome::Removed},
      {"a link to a folder", [&](const fs::path& at) {
         fs::create_directory_symlink(outside, at / "link");
         return at / "link";
       }, RemoveOutcome::Removed},
      {"a folder with links out of it", [&](const fs::path& at) {
         const fs::path tree = at / "tree";
         fs::create_directories(tree / "a" / "b");
         std::ofstream(tree / "a" / "b" / "deep.txt") << "x";
         std::ofstream(tree / "top.txt") << "x";
         fs::create_directory_symlink(outside, tree / "a" / "to-folder");
         fs::create_symlink(outside / "kept.txt", tree / "to-file");
         return tree;
       }, RemoveOutcome::Removed},
      {"a folder named with a trailing slash", [](const fs::path& at) {
         fs::create_directories(at / "tree" / "sub");
         return at / "tree" / "";
       }, RemoveOutcome::Removed},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder per row, case-0, case-1 and so on, keeps the names that rows share, such as
    // "file" and "link", from colliding.
    const fs::path at = dir.path() / ("case-" + std::to_string(n++));
    fs::create_directory(at);
    const fs::path path = row.make(at);
    const auto removed = remove_tree(path);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, row.outcome);
    // A path with a trailing slash has an empty filename; parent_path() then drops the slash, so
    // case-6/tree/ is checked as case-6/tree.
    EXPECT_FALSE(there(path.has_filename() ? path : path.parent_path()));
    EXPECT_TRUE(there(at));
    EXPECT_TRUE(there(outside / "kept.txt"));
    EXPECT_TRUE(there(outside / "inner"));
  }
}

}  // namespace
}  // namespace korvane::platform
