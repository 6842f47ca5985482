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

}  // namespace
}  // namespace korvane::platform
