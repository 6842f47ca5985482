/*
 * Checks the tools for editing configuration files that belong to other programs: cutting one
 * table out of TOML text, quoting strings for TOML, refusing JSON that would not survive a
 * rewrite, and writing a file back. The text tools are tested on strings alone, the writing on
 * real files in a temporary folder. The common rule is that whatever the user wrote stays as it
 * was.
 */
#include "integrations/foreign_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace korvane::integrations {
namespace {

using testing::read_file;
using testing::ScopedTempDir;

// Creates the parent folders first, so a test can name a path in a folder that does not exist yet.
// Binary mode keeps the bytes as given.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
// stat follows links, so a link reports its target's mode.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The block is the program's table only: other tables, also those written right below it or
// indented, and comments that merely name the header, stay.
TEST(CodexBlock, CutsOnlyTheProgramsTable) {
  struct Row {
    const char* name;
    std::string text;
    std::string without;
  };
  // The leading line feed, which sets the table off by an empty line, is part of the block.
  // Cutting must take it too, so that adding and cutting lead back to the same text.
  const std::string block = "\n[mcp_servers.Korvane]\ncommand = \"p\"\nargs = [\"s\", \"--mcp-serve\"]\n";
  // Any following header ends the block, even the program's own sub-table
  // [mcp_servers.Korvane.env], which therefore stays. One call cuts one table: of two equal
  // headers the second remains.
  const Row rows[] = {
      {"none", "[a]\nx = 1\n", "[a]\nx = 1\n"},
      {"at the end", "[a]\nx = 1\n" + block, "[a]\nx = 1\n"},
      {"alone", block, ""},
      {"in the middle", "[a]\nx = 1\n" + block + "[b]\ny = 2\n", "[a]\nx = 1\n[b]\ny = 2\n"},
      {"before an indented header", "[a]\n" + block + "  [b]\ny = 2\n", "[a]\n  [b]\ny = 2\n"},
      {"before its own sub-table", "[mcp_servers.Korvane]\nc = 1\n[mcp_servers.Korvane.env]\nK = \"v\"\n",
       "[mcp_servers.Korvane.env]\nK = \"v\"\n"},
      {"after a comment naming it", "# [mcp_servers.Korvane] was here\n[a]\nx = 1\n",
       "# [mcp_servers.Korvane] was here\n[a]\nx = 1\n"},
      {"inside a value", "[a]\nnote = \"[mcp_servers.Korvane]\"\n", "[a]\nnote = \"[mcp_servers.Korvane]\"\n"},
      {"indented header", "[a]\nx = 1\n   [mcp_servers.Korvane]\nc = 1\n[b]\n", "[a]\nx = 1\n[b]\n"},
      {"no final line feed", "[a]\n[mcp_servers.Korvane]\nc = 1", "[a]\n"},
      {"only the first of two", "[mcp_servers.Korvane]\nc = 1\n[b]\n[mcp_servers.Korvane]\nc = 2\n",
       "[b]\n[mcp_servers.Korvane]\nc = 2\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cut_codex_block(row.text), row.without);
    // Finding and cutting have to agree: a block is reported exactly when cutting changes the
    // text.
    EXPECT_EQ(find_codex_block(row.text).has_value(), row.text != row.without);
  }
}

TEST(TomlQuoted, EscapesWhatABasicStringMust) {
  struct Row {
    std::string text, quoted;
  };
  const Row rows[] = {
      {"/usr/bin/python3", "\"/usr/bin/python3\""},
      {"C:\\Program Files\\py.exe", "\"C:\\\\Program Files\\\\py.exe\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("x\x01y\x7f", 4), "\"x\\u0001y\\u007F\""},
      {"Grüße", "\"Grüße\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(toml_quoted(row.text), row.quoted);
  }
}

TEST(ClaudeConfig, RefusesWhatItCouldNotWriteBackFaithfully) {
  // An object holds one value per key, so a repeated key would lose an entry when written back. It
  // is refused even where both values are equal, and at any depth tried here.
  const char* refused[] = {
      "\xEF\xBB\xBF{}",                      // byte-order mark
      "{\"a\": 1, \"a\": 2}",                // repeated key
      "{\"m\": {\"x\": 1, \"x\": 1}}",       // repeated key deeper down
      "{\"a\": \"\xff\"}",                   // invalid UTF-8
      "{\"a\": 1",                           // not JSON
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_claude_config(text).ok());
  }
  EXPECT_TRUE(parse_claude_config("{\"a\": {\"b\": 1}}").ok());
}

TEST(WriteConfigFile, KeepsALinkAndTheTargetsMode) {
  ScopedTempDir dir;
  const auto target = dir.path() / "real" / "config.json";
  write(target, "old");
  ::chmod(target.c_str(), 0640);
  const auto link = dir.path() / "config.json";
  // Replacing the path itself would turn the link into a plain file and leave the real one
  // outdated. The write must reach the target and keep its mode of 0640.
  std::filesystem::create_symlink(target, link);

  ASSERT_TRUE(write_config_file(link, "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);

  const auto fresh = dir.path() / "fresh.toml";
  ASSERT_TRUE(write_config_file(fresh, "x").ok());
  // Without an earlier file there is no mode to keep, and the new file is open to its owner only.
  EXPECT_EQ(mode_of(fresh), 0600u);
}

}  // namespace
}  // namespace korvane::integrations
