/*
 * Checks the per-user temporary folder and the files made in it. private_temp_dir_in must end with
 * a real folder that only its user can enter, replacing a link or plain file of that name, but
 * must refuse an entry owned by somebody else. TempFile owns its file: the file goes when the last
 * holder ends, unless release() has given it up.
 */
#include "platform/temp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using korvane::testing::ScopedTempDir;

// By default a link reports its own mode, so S_ISDIR fails for a link to a folder. `info` starts
// zeroed: if the call fails the mode is 0, which is no folder either.
mode_t mode_of(const std::filesystem::path& path, bool follow = false) {
  struct stat info {};
  (follow ? ::stat : ::lstat)(path.c_str(), &info);
  return info.st_mode;
}

// The name carries the effective user id, so user 1000 gets korvane-1000.
const std::string kName = "korvane-" + std::to_string(::geteuid());

TEST(PrivateTempDir, MakesOrRepairsItsFolderWithoutFollowingLinks) {
  struct Row {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so both folders come in as
    // parameters.
    void (*prepare)(const std::filesystem::path& base, const std::filesystem::path& elsewhere);
  };
  const Row rows[] = {
      {"missing", [](const auto&, const auto&) {}},
      {"folder with loose rights",
       [](const auto& base, const auto&) { ::mkdir((base / kName).c_str(), 0777); ::chmod((base / kName).c_str(), 0777); }},
      {"symlink to another folder",
       [](const auto& base, const auto& elsewhere) {
         std::filesystem::create_directory_symlink(elsewhere, base / kName);
       }},
      {"dangling symlink",
       [](const auto& base, const auto&) {
         std::filesystem::create_symlink("/nonexistent/korvane", base / kName);
       }},
      {"plain file", [](const auto& base, const auto&) { std::ofstream(base / kName) << "x"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir base, elsewhere;
    ::chmod(elsewhere.path().c_str(), 0755);
    std::ofstream(elsewhere.path() / "keep") << "theirs";
    row.prepare(base.path(), elsewhere.path());

    auto dir = private_temp_dir_in(base.path());
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, base.path() / kName);
    const mode_t mode = mode_of(*dir);
    EXPECT_TRUE(S_ISDIR(mode));
    // The mask 07777 covers the setuid, setgid and sticky bits as well as the nine permission
    // bits.
    EXPECT_EQ(mode & 07777, 0700u);
    // What a link pointed at is left alone.
    EXPECT_EQ(korvane::testing::read_file(elsewhere.path() / "keep"), "theirs");
    // A chmod that followed the link would have turned this 0755 into 0700.
    EXPECT_EQ(mode_of(elsewhere.path()) & 07777, 0755u);
  }
}

TEST(PrivateTempDir, RefusesWhatAnotherUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "link" : "folder");
    ScopedTempDir base;
    const auto place = base.path() / kName;
    if (as_link) {
      std::filesystem::create_directory_symlink(base.path(), place);
      // lchown changes the owner of the link itself; chown would follow it and change the base
      // folder instead.
      ASSERT_EQ(::lchown(place.c_str(), 65534, 65534), 0);
    } else {
      ::mkdir(place.c_str(), 0700);
      ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
    }
    auto dir = private_temp_dir_in(base.path());
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "Permission denied (os error 13)");
    // symlink_status sees the link itself, so this holds for the link as well as for the folder.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(place))) << "left as found";
  }
}

TEST(TempFile, ExclusiveUserOnlyFileRemovedWhenItsHolderEnds) {
  std::filesystem::path path;
  {
    auto file = create_temp_file("shared-", ".txt");
    ASSERT_TRUE(file.ok()) << file.error();
    path = file->path();
    EXPECT_EQ(path.parent_path().filename(), kName);
    EXPECT_TRUE(path.filename().string().starts_with("shared-"));
    EXPECT_TRUE(path.filename().string().ends_with(".txt"));
    EXPECT_EQ(mode_of(path) & 07777, 0600u);
    ASSERT_TRUE(file->write("hello ").ok());
    ASSERT_TRUE(file->write("world").ok());
    ASSERT_TRUE(file->close().ok());
    EXPECT_EQ(korvane::testing::read_file(path), "hello world");

    // Moving hands the duty over: the moved-from holder removes nothing.
    TempFile moved = std::move(*file);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // The block's end destroyed `moved`, which held the file by then, and that removed it.
  EXPECT_FALSE(std::filesystem::exists(path));

  auto a = write_temp_file("t-", "", "one");
  auto b = write_temp_file("t-", "", "two");
  ASSERT_TRUE(a.ok() && b.ok());
  // Prefix and suffix are the same for both, so the names must differ by the part between them.
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(korvane::testing::read_file(b->path()), "two");

  // After release() the holder no longer removes the file, so the test has to do it.
  const auto kept = a->release();
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::filesystem::remove(kept);
}

// A slash in either part would turn the name into a path: "../x" would land beside the private
// folder instead of in it. The suffix is checked as well as the prefix.
TEST(TempFile, RefusesNamePartsThatLeaveTheFolder) {
  for (const char* prefix : {"../x", "a/b"}) {
    auto file = create_temp_file(prefix, "");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Invalid argument (os error 22)");
  }
  auto file = create_temp_file("", "/x");
  EXPECT_FALSE(file.ok());
}

}  // namespace
}  // namespace korvane::platform
