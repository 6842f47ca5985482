/*
 * Checks how whole documents are saved: the new text appears under the path or the old one stays,
 * with the asked rights, through links, and with no temporary file left beside it. Every test
 * works in a folder of its own and compares what the file system shows afterwards with the status
 * that the save returned. Two hooks, set for the whole process, let a test look at the temporary
 * file or stop a save before its content or before its rename. The error texts are compared word
 * for word, with Linux error numbers. The last tests cover locks per document and saves that
 * refuse an existing file.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

// The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid and
// sticky bits. stat follows links, so for a link these are the rights of its target.
mode_t rights_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Resets the hooks even when an assertion fails half-way.
struct HookGuard {
  // A hook left set would also act on the saves of later tests in the same process.
  ~HookGuard() {
    set_before_content_hook_for_tests(nullptr);
    set_before_rename_hook_for_tests(nullptr);
  }
};

TEST(WriteFileAtomic, WritesAndReplacesWithItsRights) {
  ScopedTempDir dir;
  const auto path = dir.path() / "new" / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, "first").ok());
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(rights_of(path), 0600u);
  EXPECT_EQ(rights_of(path.parent_path()), 0700u) << "a folder it makes is the user's only";

  // A longer text and then an empty one: nothing of the former content may remain, and empty
  // content is a valid save that leaves a file of size 0.
  ASSERT_TRUE(write_file_atomic(path, "second, longer").ok());
  EXPECT_EQ(read_file(path), "second, longer");
  ASSERT_TRUE(write_file_atomic(path, "").ok());
  EXPECT_EQ(read_file(path), "");

  // The file already has 0600 here, so the given mode must also take effect when replacing.
  ASSERT_TRUE(write_file_atomic(path, "shared", {.mode = 0644}).ok());
  EXPECT_EQ(rights_of(path), 0644u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(WriteFileAtomic, WritesThroughLinksAndKeepsThem) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "dotfiles");
  const auto target = dir.path() / "dotfiles" / "real.json";
  std::ofstream(target) << "old";
  // A chain: config/doc.json -> ../hop.json -> dotfiles/real.json.
  std::filesystem::create_directories(dir.path() / "config");
  const auto hop = dir.path() / "hop.json";
  // A relative link target counts from the folder the link lies in: this one from the temporary
  // folder, the next one from config. Resolving both from the same folder would miss the file.
  std::filesystem::create_symlink("dotfiles/real.json", hop);
  const auto path = dir.path() / "config" / "doc.json";
  std::filesystem::create_symlink("../hop.json", path);

  ASSERT_TRUE(write_file_atomic(path, "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(hop));
  EXPECT_EQ(read_file(target), "new");
  // The stream created the target with rights set by the umask; the save gives it the default 0600
  // instead of carrying those over.
  EXPECT_EQ(rights_of(target), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "config"), {}), 1)
      << "nothing is written beside the link";

  // A link that leads nowhere yet: the save creates its target.
  const auto dangling = dir.path() / "config" / "dangling.json";
  std::filesystem::create_symlink("../dotfiles/later.json", dangling);
  ASSERT_TRUE(write_file_atomic(dangling, "made").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(read_file(dir.path() / "dotfiles" / "later.json"), "made");

  // A loop of links fails with the system's text and writes nothing.
  const auto loop = dir.path() / "loop.json";
  // The link names itself, so following it never reaches a file and the system answers ELOOP,
  // number 40 on Linux.
  std::filesystem::create_symlink("loop.json", loop);
  auto looped = write_file_atomic(loop, "x");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

// A settings folder linked into a dotfiles checkout that is not made yet.
TEST(WriteFileAtomic, AFolderLinkThatLeadsNowhereIsMadeWhereItLeads) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.path() / "config");
  const auto link = dir.path() / "config" / "Korvane";
  std::filesystem::create_symlink("../dotfiles/korvane", link);

  // Neither dotfiles nor korvane inside it exists yet, so the save has to make both. The second
  // save below then finds the folder in place.
  ASSERT_TRUE(write_file_atomic(link / "settings.json", "{}").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(read_file(dir.path() / "dotfiles" / "korvane" / "settings.json"), "{}");
  EXPECT_EQ(rights_of(dir.path() / "dotfiles" / "korvane"), 0700u);
  ASSERT_TRUE(write_file_atomic(link / "settings.json", "{\"a\":1}").ok());
  EXPECT_EQ(read_file(dir.path() / "dotfiles" / "korvane" / "settings.json"), "{\"a\":1}");

  // Where the folder cannot be made, the text names it and the link.
  { std::ofstream(dir.path() / "file") << "x"; }
  const auto blocked = dir.path() / "config" / "Blocked";
  // The link leads below a regular file, where no folder can be made: ENOTDIR, number 20.
  std::filesystem::create_symlink("../file/korvane", blocked);
  auto status = write_file_atomic(blocked / "settings.json", "{}");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Der Ordner „" + (dir.path() / "file" / "korvane").string() +
                                "“, auf den „" + blocked.string() +
                                "“ verweist, fehlt und kann nicht angelegt werden: "
                                "Not a directory (os error 20)");
  EXPECT_TRUE(std::filesystem::is_symlink(blocked));
  EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

TEST(WriteFileAtomic, RemovesStaleTemporariesOfTheSameFile) {
  ScopedTempDir dir;
  const auto path = dir.path() / "settings.json";
  const auto make = [&](const std::string& name, bool old) {
    const auto file = dir.path() / name;
    std::ofstream(file) << "left over";
    if (old) {
      std::filesystem::last_write_time(
          file, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    return file;
  };
  // Only this one may go: it has the document's name, six characters after the dash, and is five
  // minutes old. The others each miss one condition: too young, another document's name, seven
  // characters instead of six, or a folder rather than a file.
  const auto stale = make(".settings.json.tmp-Ab3xYz", true);
  const auto young = make(".settings.json.tmp-Qw9rTy", false);
  const auto other_file = make(".usage.json.tmp-Ab3xYz", true);
  const auto longer_name = make(".settings.json.tmp-Ab3xYz1", true);
  const auto folder = dir.path() / ".settings.json.tmp-Folder";
  std::filesystem::create_directory(folder);
  std::filesystem::last_write_time(
      folder, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));

  ASSERT_TRUE(write_file_atomic(path, "{}").ok());
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const auto& kept : {young, other_file, longer_name, folder}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
}

TEST(WriteFileAtomic, RightsAreFinalBeforeAnyContent) {
  ScopedTempDir dir;
  HookGuard guard;
  // Static, so that the lambda below can write to them without a capture.
  static mode_t seen_mode;
  static std::uintmax_t seen_size;
  set_before_content_hook_for_tests([](const std::filesystem::path& temp) {
    seen_mode = rights_of(temp);
    seen_size = std::filesystem::file_size(temp);
    return true;
  });
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    // Values the save must overwrite: if the hook never ran, mode 0 and size 99 would fail the
    // checks below.
    seen_mode = 0;
    seen_size = 99;
    ASSERT_TRUE(write_file_atomic(dir.path() / "doc.json", "secret token", {.mode = mode}).ok());
    EXPECT_EQ(seen_mode, mode);
    EXPECT_EQ(seen_size, 0u);
  }
}

TEST(WriteFileAtomic, InterruptedWriteLeavesTheOldDocument) {
  ScopedTempDir dir;
  HookGuard guard;
  const auto path = dir.path() / "followups.json";
  ASSERT_TRUE(write_file_atomic(path, "old document").ok());

  set_before_rename_hook_for_tests([](const std::filesystem::path&) { return false; });
  EXPECT_FALSE(write_file_atomic(path, "new document").ok());
  EXPECT_EQ(read_file(path), "old document");

  // Cleared first, so that the second failure can come only from the content hook.
  set_before_rename_hook_for_tests(nullptr);
  set_before_content_hook_for_tests([](const std::filesystem::path&) { return false; });
  EXPECT_FALSE(write_file_atomic(path, "new document").ok());
  EXPECT_EQ(read_file(path), "old document");
}

TEST(WriteFileAtomic, FailureGivesTheSystemsText) {
  ScopedTempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  auto status = write_file_atomic(dir.path() / "file" / "doc.json", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Not a directory (os error 20)");
}

TEST(LockDocument, OneLockPerFileWhateverItsSpelling) {
  ScopedTempDir dir;
  const auto a = lock_document(dir.path() / "doc.json");
  // All three locks are held until the test ends, so a mutex that is not recursive would block
  // here. The folder sub is never made, so the two spellings must be matched without it existing.
  const auto b = lock_document(dir.path() / "." / "sub" / ".." / "doc.json");  // same thread: recursive
  const auto other = lock_document(dir.path() / "other.json");
  EXPECT_EQ(a.mutex(), b.mutex());
  EXPECT_NE(a.mutex(), other.mutex());
}

TEST(WriteFileAtomic, ExclusiveCreationNeverReplacesAFile) {
  ScopedTempDir folder;
  const auto file = folder.path() / "doc.json";
  ASSERT_TRUE(write_file_atomic(file, "first", {.replace_existing = false}).ok());
  EXPECT_EQ(read_file(file), "first");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The refusal is EEXIST, number 17, and the first content stays.
  auto again = write_file_atomic(file, "second", {.replace_existing = false});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
      << "no temporary file is left behind";

  // Refusing to replace belongs to the single call: a save with default options replaces the same
  // file again.
  ASSERT_TRUE(write_file_atomic(file, "third").ok());
  EXPECT_EQ(read_file(file), "third");
}

}  // namespace
}  // namespace korvane::platform
