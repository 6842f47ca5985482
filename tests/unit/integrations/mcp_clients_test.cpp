/*
 * Checks how Korvane enters itself as an MCP server in the configuration of Claude Desktop and
 * Codex, how the status flags are read back from those files, and which endpoint texts follow from
 * the settings. Both installers need the client's folder to exist, so the tests first try without
 * it and then create it or write a file. After that the rule is the same for both: the program's
 * own entry is replaced, the rest is kept, and a second run changes nothing. Each test builds its
 * own SiteFixture.
 */
#include "integrations/mcp_clients.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "unit/integrations/site_fixture.hpp"
#include "platform/process.hpp"

namespace korvane::integrations {
namespace {

using korvane::testing::read_file;
using testing::SiteFixture;
using testing::write;

const char* const kDesktopDone =
    "Korvane als MCP-Proxy eingetragen (folgt dem Push-Ziel) — Claude Desktop neu starten.";

// Follows links, so it gives the mode of the real file even for a linked path.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(InstallDesktopMcp, RefusesWithoutTheFolderAndKeepsBytesItCannotEdit) {
  SiteFixture f;
  auto missing = install_desktop_mcp(f.site);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Claude Desktop scheint nicht installiert zu sein.");
  // A missing folder is the sign that the client is not installed. The installer must not create
  // it, or the next call would take the client for present.
  EXPECT_FALSE(std::filesystem::exists(f.site.places.claude_dir));

  struct Row {
    const char* name;
    std::string bytes;
    std::string error;  // empty: the parser's own text
  };
  // The first two rows are valid JSON of the wrong shape and get a message of the installer's own.
  // The other three already fail in parsing, so for them only the refusal and the untouched bytes
  // are checked.
  const Row rows[] = {
      {"top-level array", "[1, 2]", "claude_desktop_config.json hat unerwartetes Format"},
      {"servers as array", "{\"mcpServers\": []}", "mcpServers hat unerwartetes Format"},
      {"not JSON", "{\"mcpServers\": ", ""},
      {"repeated key", "{\"a\": 1, \"a\": 2}", ""},
      {"byte-order mark", "\xEF\xBB\xBF{}", ""},
  };
  const auto file = f.site.places.claude_config();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(file, row.bytes);
    auto refused = install_desktop_mcp(f.site);
    ASSERT_FALSE(refused.ok());
    if (!row.error.empty()) {
      EXPECT_EQ(refused.error(), row.error);
    }
    EXPECT_EQ(read_file(file), row.bytes);
  }
}

TEST(InstallDesktopMcp, WritesTheEntrySortedAndKeepsEverythingElse) {
  SiteFixture f;
  std::filesystem::create_directories(f.site.places.claude_dir);
  // The user's file lives elsewhere and is linked in, with rights of its own.
  const auto real = f.dir.path() / "dotfiles" / "claude.json";
  // The servers "gbrain" and "korvane" are earlier names of the program's entry: both disappear in
  // favour of "Korvane", while "other" stays. The keys are out of order on purpose, to make the
  // sorting visible.
  write(real,
        "{\"zeta\": {\"b\": 1, \"a\": [3, {\"y\": 1, \"x\": 2}]}, \"mcpServers\": {"
        "\"gbrain\": {\"command\": \"old\"}, \"korvane\": {}, \"other\": {\"command\": \"o\", "
        "\"args\": []}}, \"alpha\": 1.5, \"text\": \"Grüße \\\"x\\\"\"}");
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, f.site.places.claude_config());

  auto done = install_desktop_mcp(f.site);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, kDesktopDone);
  // Keys are sorted at every depth, but arrays keep their order: in "a" the 3 stays first while
  // "x" moves before "y". The site's paths contain a backslash and quotes, so the escaping is
  // tested too; in this raw string the two backslashes are those of the file.
  const std::string expected = R"({
  "alpha": 1.5,
  "mcpServers": {
    "Korvane": {
      "args": [
        "/opt/eng\\ine/vessik.py",
        "--mcp-serve"
      ],
      "command": "/opt/py \"3\"/python3"
    },
    "other": {
      "args": [],
      "command": "o"
    }
  },
  "text": "Grüße \"x\"",
  "zeta": {
    "a": [
      3,
      {
        "x": 2,
        "y": 1
      }
    ],
    "b": 1
  }
})";
  EXPECT_EQ(read_file(real), expected);
  EXPECT_TRUE(std::filesystem::is_symlink(f.site.places.claude_config()));
  EXPECT_EQ(mode_of(real), 0640u);

  // A second run finds its own entry and must replace it with the same bytes.
  ASSERT_TRUE(install_desktop_mcp(f.site).ok());
  EXPECT_EQ(read_file(real), expected);
}

// Numbers of the user's file keep their text through a rewrite, wherever they sit.
TEST(InstallDesktopMcp, NumbersOfTheFileKeepTheirText) {
  SiteFixture f;
  std::filesystem::create_directories(f.site.places.claude_dir);
  // Read as a double and printed again, 1.10 and 0.50 would lose their last zero and 1e2 its form.
  // The id has 23 digits, more than a 64-bit integer can hold.
  write(f.site.places.claude_config(),
        R"({"scale":1.10,"hundred":1e2,"id":12345678901234567890123,"mcpServers":{"x":{"t":[0.50]}}})");
  ASSERT_TRUE(install_desktop_mcp(f.site).ok());
  const std::string text = read_file(f.site.places.claude_config());
  for (const char* kept : {"\"scale\": 1.10", "\"hundred\": 1e2", "\"id\": 12345678901234567890123", "0.50"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
  }
  EXPECT_NE(text.find("\"Korvane\""), std::string::npos);
}

TEST(InstallDesktopMcp, NewFileHoldsOnlyTheEntry) {
  SiteFixture f;
  std::filesystem::create_directories(f.site.places.claude_dir);
  ASSERT_TRUE(install_desktop_mcp(f.site).ok());
  // The fresh file ends with the closing brace, without a final line feed.
  EXPECT_EQ(read_file(f.site.places.claude_config()),
            "{\n  \"mcpServers\": {\n    \"Korvane\": {\n      \"args\": [\n        "
            "\"/opt/eng\\\\ine/vessik.py\",\n        \"--mcp-serve\"\n      ],\n      "
            "\"command\": \"/opt/py \\\"3\\\"/python3\"\n    }\n  }\n}");
}

// Python's own TOML reader sees the user's tables unchanged, and the program's table as written.
std::string toml_as_json(const std::filesystem::path& file) {
  // Reads the file with an independent parser, so that a mistake shared by Korvane's own writing
  // and reading would still show. Sorted keys make the output independent of the order of the
  // tables.
  platform::Command command;
  command.program = korvane::testing::python3();
  command.args = {"-c",
                  "import json, sys, tomllib\n"
                  "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))",
                  file.string()};
  auto ran = platform::run(command);
  // The conditional keeps a run that never started from being asked for its standard error. The
  // check does not end the test; the caller then gets an empty text.
  EXPECT_TRUE(ran.ok() && ran->status.success()) << (ran.ok() ? ran->err : ran.error());
  return ran.ok() ? ran->out : "";
}

TEST(InstallCodexMcp, ReplacesItsBlockAndLeavesTheOtherTables) {
  SiteFixture f;
  auto missing = install_codex_mcp(f.site);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Codex scheint nicht installiert zu sein (~/.codex fehlt).");

  const auto file = f.site.places.codex_config();
  // The comment names the header, but must not be taken for the start of the block.
  const std::string user =
      "model = \"o3\"\n# [mcp_servers.Korvane] is added by Korvane\n\n[mcp_servers.other]\n"
      "command = \"x\"\n";
  const std::string old_block = "[mcp_servers.Korvane]\ncommand = \"old\"\n";
  // Indented, and without a final line feed: the first tests where the old block ends, the second
  // whether the new block starts on a line of its own.
  const std::string after = "  [profiles.work]\nmodel = \"o4\" # last";
  write(file, user + old_block + after);
  const std::string before_json = toml_as_json(file);

  ASSERT_TRUE(install_codex_mcp(f.site).ok());
  const std::string block =
      "\n[mcp_servers.Korvane]\ncommand = \"/opt/py \\\"3\\\"/python3\"\nargs = "
      "[\"/opt/eng\\\\ine/vessik.py\", \"--mcp-serve\"]\n";
  // The old block is cut from the middle and the new one goes to the end. The "\n" is added
  // because the user's last line had none; without it the line feed that opens the block would be
  // used up to end that line.
  EXPECT_EQ(read_file(file), user + after + "\n" + block);
  auto parsed = parse_json(toml_as_json(file));
  auto before = parse_json(before_json);
  ASSERT_TRUE(parsed.ok() && before.ok());
  // The parser has undone the escapes here, so these are the site's paths with their plain quotes
  // and backslash.
  EXPECT_EQ((*parsed)["mcp_servers"]["Korvane"]["command"], "/opt/py \"3\"/python3");
  EXPECT_EQ((*parsed)["mcp_servers"]["Korvane"]["args"][0], "/opt/eng\\ine/vessik.py");
  (*parsed)["mcp_servers"].erase("Korvane");
  (*before)["mcp_servers"].erase("Korvane");
  // Both sides have lost the program's own table by now, so equality means that the user's values
  // and the other tables are unchanged.
  EXPECT_EQ(*parsed, *before);

  // The empty line before the block is cut together with it; otherwise each run would add one
  // more.
  ASSERT_TRUE(install_codex_mcp(f.site).ok());
  EXPECT_EQ(read_file(file), user + after + "\n" + block);

  // Only the folder is required. Without a file the result is the block alone, its leading line
  // feed included.
  std::filesystem::remove(file);
  ASSERT_TRUE(install_codex_mcp(f.site).ok());
  EXPECT_EQ(read_file(file), block);
}

// "available" follows the client's folder, "configured" the content of its file. Here neither
// folder exists yet, so all four flags are false.
TEST(McpStatus, FlagsFollowTheFiles) {
  SiteFixture f;
  const auto& places = f.site.places;
  EXPECT_EQ(mcp_status(places).dump(),
            R"({"desktop_available":false,"desktop_configured":false,"codex_available":false,"codex_configured":false})");
  struct Row {
    const char* name;
    std::string claude;  // "" leaves no file
    std::string codex;
    bool desktop_configured, codex_configured;
  };
  // An entry under the older name "gbrain" counts as configured, a header inside a comment does
  // not. JSON that cannot be parsed reads as not configured instead of causing an error.
  const Row rows[] = {
      {"older name", R"({"mcpServers":{"gbrain":{}}})", "[mcp_servers.Korvane]\n", true, true},
      {"other servers", R"({"mcpServers":{"x":{}}})", "# [mcp_servers.Korvane]\n", false, false},
      {"servers not an object", R"({"mcpServers":["Korvane"]})", "[a]\n", false, false},
      {"invalid", R"({"mcpServers":{"Korvane":{})", "", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both folders are emptied for each row, since a row with "" writes no file and would
    // otherwise see the one from the row before.
    std::filesystem::remove_all(places.claude_dir);
    std::filesystem::remove_all(places.codex_dir());
    std::filesystem::create_directories(places.claude_dir);
    std::filesystem::create_directories(places.codex_dir());
    if (!row.claude.empty()) write(places.claude_config(), row.claude);
    if (!row.codex.empty()) write(places.codex_config(), row.codex);
    const auto status = mcp_status(places);
    EXPECT_TRUE(status["desktop_available"]);
    EXPECT_TRUE(status["codex_available"]);
    EXPECT_EQ(status["desktop_configured"], row.desktop_configured);
    EXPECT_EQ(status["codex_configured"], row.codex_configured);
  }
}

TEST(McpEndpoints, UrlFollowsTheSettings) {
  SiteFixture f;
  struct Row {
    const char* name;
    bool enabled;
    std::uint16_t port;
    std::string default_gbrain;
    std::string url, gbrain_url;
  };
  // Port 0 stands for the default, 8765. The disabled row has an empty local URL although its port
  // is set, and an id that matches no profile gives an empty address.
  const Row rows[] = {
      {"port 0", true, 0, "b", "http://127.0.0.1:8765/mcp", "https://b"},
      {"own port", true, 9100, "a", "http://127.0.0.1:9100/mcp", "https://a"},
      {"disabled", false, 9100, "none", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings::Settings s;
    s.mcp_http_enabled = row.enabled;
    s.mcp_http_port = row.port;
    s.default_gbrain = row.default_gbrain;
    for (auto [id, url] : {std::pair{"a", "https://a"}, {"b", "https://b"}, {"b", "https://second"}}) {
      settings::GbrainProfile profile;
      profile.id = id;
      profile.url = url;
      s.gbrain_profiles.push_back(profile);
    }
    const auto out = mcp_endpoints(f.site, s);
    // Built from the site's paths alone, hence the same text in every row, even with the HTTP
    // endpoint disabled.
    EXPECT_EQ(out["proxy_command"], "\"/opt/py \"3\"/python3\" \"/opt/eng\\ine/vessik.py\" --mcp-serve");
    EXPECT_EQ(out["local_http_url"], row.url);
    EXPECT_EQ(out["gbrain_url"], row.gbrain_url);
  }
}

}  // namespace
}  // namespace korvane::integrations
