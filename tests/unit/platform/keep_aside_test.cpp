#include "platform/keep_aside.hpp"

#include <fstream>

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

}  // namespace
}  // namespace korvane::platform
