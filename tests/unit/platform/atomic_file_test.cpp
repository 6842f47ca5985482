#include "platform/atomic_file.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-atomic-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                  std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(WriteFileAtomic, ExclusiveCreationNeverReplacesAFile) {
  TempFolder folder;
  const auto file = folder / "doc.json";
  ASSERT_TRUE(write_file_atomic(file, "first", {.replace_existing = false}).ok());
  EXPECT_EQ(read_file(file), "first");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  auto again = write_file_atomic(file, "second", {.replace_existing = false});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(folder.entries(), 1u) << "no temporary file is left behind";

  ASSERT_TRUE(write_file_atomic(file, "third").ok());
  EXPECT_EQ(read_file(file), "third");
}

}  // namespace
}  // namespace korvane::platform
