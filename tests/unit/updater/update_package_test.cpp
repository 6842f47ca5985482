/*
 * Packs small tar.gz archives from JSON layouts and checks what `unpack_update_package` leaves in
 * an empty folder, or which error it returns. One test compares the resulting tree, file contents,
 * a link target and rights for both tar formats; another feeds entries that must be refused and
 * looks for traces outside the target; the last cuts or replaces the bytes of a good archive.
 * Errors are compared by their beginning, so the tail of a message may change freely. The tables
 * give each row a fresh target, so rows do not affect one another.
 */
#include "updater/update_package.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "support/fixtures.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::updater {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

// Uses lstat, so a link reports its own rights and not its target's. The mask 07777 keeps setuid,
// setgid and sticky along with the nine permission bits; with 0777 a setuid bit that survived
// unpacking would go unseen.
mode_t rights_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Every path below `root`, relative, sorted, folders marked with "/".
std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    auto name = entry.path().lexically_relative(root).string();
    // `is_directory()` follows links, so a link to a folder needs the second test to be listed
    // without a slash.
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    paths.push_back(name);
  }
  // Directory iteration has no fixed order; without the sort the comparison with a literal list
  // could fail at random.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(UnpackUpdatePackage, UnpacksAProgramFolderInEveryTarFormat) {
  // A tar header's name field holds 100 bytes, so 120 letters force each format to use its own
  // long-name extension.
  const std::string long_name(120, 'n');
  // Modes are decimal because JSON has no octal: 3565 is 06755 and must come out as 0755, 438 is
  // 0666 and must come out as 0644. `share/` and `share/web/` have no entry of their own, so the
  // unpacker has to create them.
  const std::string layout = R"([
    {"name": "./", "type": "dir"},
    {"name": "./korvane", "data": "#!/bin/sh\necho new\n", "mode": 3565},
    {"name": "./lib/", "type": "dir"},
    {"name": "./lib/libk.so.1", "data": "elf", "mode": 438},
    {"name": "./lib/libk.so", "type": "symlink", "target": "libk.so.1"},
    {"name": "./share/web/index.html", "data": "<p>"},
    {"name": "./share/)" + long_name + R"(", "data": "long"}
  ])";
  for (const char* format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    ScopedTempDir dir;
    const auto archive = dir.path() / "package.tar.gz";
    korvane::testing::pack_archive(archive, layout, format);
    const auto dest = dir.path() / "out";
    std::filesystem::create_directory(dest);

    auto unpacked = unpack_update_package(archive, dest);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"korvane", "lib/", "lib/libk.so", "lib/libk.so.1",
                                                    "share/", "share/" + long_name, "share/web/",
                                                    "share/web/index.html"}));
    EXPECT_EQ(read_file(dest / "korvane"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(dest / "share" / long_name), "long");
    EXPECT_EQ(std::filesystem::read_symlink(dest / "lib/libk.so"), "libk.so.1");
    // setuid and group or world write are not taken over.
    EXPECT_EQ(rights_of(dest / "korvane"), 0755u);
    EXPECT_EQ(rights_of(dest / "lib/libk.so.1"), 0644u);
  }
}

TEST(UnpackUpdatePackage, RefusesWhatNoProgramFolderHolds) {
  struct Row {
    const char* name;
    std::string layout;
    std::string error;
    const char* format = "pax";
  };
  const std::string refused = "the update package cannot be unpacked: ";
  const Row rows[] = {
      {"climbing out", R"([{"name": "../evil", "data": "x"}])", refused + "../evil points outside"},
      {"climbing out in the middle", R"([{"name": "lib/../../evil", "data": "x"}])", refused},
      {"absolute name", R"([{"name": "/tmp/evil", "data": "x"}])", refused + "/tmp/evil points outside"},
      {"link leading out", R"([{"name": "lib/out", "type": "symlink", "target": "../../evil"}])",
       refused + "lib/out links outside"},
      {"absolute link", R"([{"name": "out", "type": "symlink", "target": "/etc"}])", refused},
      // Read lexically each target stays inside; followed, "a/dot" is "a" and the ".." climb out.
      {"link leading out through another link",
       R"([{"name": "a/dot", "type": "symlink", "target": "."},
           {"name": "up", "type": "symlink", "target": "a/dot/../.."}])",
       refused + "up links outside"},
      {"link leading out through a link that comes later",
       R"([{"name": "up", "type": "symlink", "target": "a/dot/../.."},
           {"name": "a/dot", "type": "symlink", "target": "."}])",
       refused + "up links outside"},
      {"writing through a link",
       R"([{"name": "lib", "type": "symlink", "target": "."}, {"name": "lib/x", "data": "x"}])",
       refused + "lib is not a folder of the package"},
      {"hard link", R"([{"name": "a", "data": "x"}, {"name": "b", "type": "hardlink", "target": "a"}])",
       refused + "b is neither"},
      {"named pipe", R"([{"name": "p", "type": "fifo"}])", refused + "p is neither"},
      {"device", R"([{"name": "d", "type": "chardev"}])", refused + "d is neither"},
      {"a file given twice", R"([{"name": "a", "data": "1"}, {"name": "a", "data": "2"}])",
       refused + "a is given twice"},
      {"nothing in it", "[]", "the update package is damaged: it is empty"},
      // The system calls end a name at a NUL: "..\0x" passes as a part and is used as "..".
      {"pax path cut by a NUL, one level up",
       R"([{"name": "a", "data": "x", "pax": {"path": "..\u0000x/evil"}}])",
       refused + "..\\0x/evil holds a NUL byte"},
      {"pax path cut by a NUL, two levels up",
       R"([{"name": "a", "data": "x", "pax": {"path": "..\u0000/..\u0000/evil"}}])",
       refused + "..\\0/..\\0/evil holds a NUL byte"},
      {"pax link target cut by a NUL",
       R"([{"name": "up", "type": "symlink", "target": "x", "pax": {"linkpath": "..\u0000/.."}}])",
       refused + "up has a link target holding a NUL byte"},
      {"GNU long name holding a NUL",
       R"([{"name": ")" + std::string(110, 'n') + R"(\u0000/../../evil", "data": "x"}])",
       refused, "gnu"},
      {"GNU long link target holding a NUL",
       R"([{"name": "up", "type": "symlink", "target": "..\u0000/)" + std::string(110, 'n') +
           R"("}])",
       refused + "up has a link target holding a NUL byte", "gnu"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    const auto archive = dir.path() / "package.tar.gz";
    korvane::testing::pack_archive(archive, row.layout, row.format);
    // Two levels deep, so that escapes stay inside the temporary folder and can be looked for:
    // `../evil` would land in `out/evil`, `../../evil` beside `out`.
    const auto dest = dir.path() / "out" / "in";
    std::filesystem::create_directories(dest);

    auto unpacked = unpack_update_package(archive, dest);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().substr(0, row.error.size()), row.error) << unpacked.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "evil"));
    // `lib` links to `.`, so writing `lib/x` through it would create `x` directly in the target.
    EXPECT_FALSE(std::filesystem::exists(dest / "x"));
    // A link target `..\0/..` cut at its NUL would leave `up` pointing to `..`. The first test
    // guards `read_symlink`, which throws when `up` is missing or no link.
    EXPECT_FALSE(std::filesystem::is_symlink(dest / "up") &&
                 std::filesystem::read_symlink(dest / "up") == "..");
  }
}

TEST(UnpackUpdatePackage, DamagedArchivesAreErrors) {
  ScopedTempDir dir;
  const auto good = dir.path() / "good.tar.gz";
  korvane::testing::pack_archive(good, R"([{"name": "korvane", "data": ")" + std::string(5000, 'x') + R"("}])");
  const auto bytes = read_file(good);

  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"cut in half", bytes.substr(0, bytes.size() / 2)},
      {"only the gzip header", bytes.substr(0, 12)},
      {"not gzip", "korvane\n"},
      {"empty file", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto archive = dir.path() / "damaged.tar.gz";
    // A string inserted into a stream goes out at its full length, NUL bytes included. The
    // temporary stream closes at the end of the statement, before the archive is read.
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << row.bytes;
    const auto dest = dir.path() / row.name;
    std::filesystem::create_directory(dest);
    auto unpacked = unpack_update_package(archive, dest);
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().rfind("the update package is damaged: ", 0), 0u) << unpacked.error();
  }
}

}  // namespace
}  // namespace korvane::updater
