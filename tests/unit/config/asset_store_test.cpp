/*
 * Compares what serve_asset hands out with the web build on disk: the file chosen for a request
 * path, its type, bytes and Content-Security-Policy, and the build stamp. The fixture reads the
 * expected bytes from kBuilt, while the free helpers work out types, script hashes and directives
 * without asking the store. The tests share no changing state and can run in any order. Without
 * embedded assets SetUp skips each of them, so no body iterates over the empty kBuilt, which would
 * throw.
 */
#include "config/asset_store.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "base/json.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

#ifdef KORVANE_ASSETS_EMBEDDED
const fs::path kBuilt = KORVANE_WEB_BUILD_DIR;
#else
const fs::path kBuilt;
#endif

// The built files on disk are the oracle: the store must hand out exactly their bytes.
class AssetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KORVANE_ASSETS_EMBEDDED
    GTEST_SKIP() << "built without the web interface (KORVANE_GUI=OFF)";
#endif
  }

  // Binary mode keeps newline translation away from the bytes. A file that cannot be opened gives
  // an empty string and no failure, so a caller that depends on the file must check for it
  // separately.
  static std::string built(const std::string& relative) {
    std::ifstream in(kBuilt / relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  static std::vector<std::string> built_files() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kBuilt)) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), kBuilt).string());
    }
    return files;
  }

  static std::string header(const AssetResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return {};
  }
};

std::string expected_mime(const std::string& file) {
  static const std::map<std::string, std::string> by_extension = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"}};
  const auto found = by_extension.find(fs::path(file).extension().string());
  return found == by_extension.end() ? "application/octet-stream" : found->second;
}

std::string sha256_source(const std::string& text) {
  guint8 digest[32];
  // Goes in as the buffer size and comes back from g_checksum_get_digest as the bytes written, 32
  // for SHA-256, which the base64 step then encodes.
  gsize length = sizeof digest;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

// directive name -> its source expressions
std::map<std::string, std::set<std::string>> directives(const std::string& policy) {
  // Splits at semicolons, then at white space: "object-src 'none'; img-src data: blob:" gives
  // object-src one source and img-src two. Sets make later comparisons independent of order and
  // repeats, and a directive named twice has its sources merged.
  std::map<std::string, std::set<std::string>> parsed;
  std::istringstream parts(policy);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::istringstream words(part);
    std::string name, word;
    if (!(words >> name)) continue;
    auto& sources = parsed[name];
    while (words >> word) sources.insert(word);
  }
  return parsed;
}

TEST_F(AssetStoreTest, ServesEveryBuiltFileUnderItsExactPath) {
  const auto files = built_files();
  // The loop below covers just what the build contains, so a page that dropped out of the build
  // would go unnoticed without this list.
  const std::set<std::string> names(files.begin(), files.end());
  for (const char* required : {"index.html", "fallback.html", "quicknote.html", "overlay.html",
                               "meeting.html", "favicon.png", "_app/version.json"}) {
    EXPECT_TRUE(names.contains(required)) << required;
  }
  // The main window's shell names the main page's scripts, so they are asked for with it.
  EXPECT_FALSE(built("index.html") == built("fallback.html"));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto response = serve_asset("/" + file);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, expected_mime(file));
    EXPECT_TRUE(response.body == built(file)) << "body differs from the built file";
    // Only documents carry the policy; scripts and styles are governed by their page's.
    EXPECT_EQ(header(response, "Content-Security-Policy").empty(), expected_mime(file) != "text/html");
  }
}

TEST_F(AssetStoreTest, RequestPathsResolveByExactMatchAndFallBackToTheMainShell) {
  struct Row {
    const char* name;
    std::string path;
    const char* file;
  };
  // One leading or trailing slash makes no difference, and a window's address works without .html.
  // Escapes are decoded before the match: %6E is n, so /quick%6Eote finds quicknote.html. The rows
  // expect no further tidying: a dot segment, a second slash, a query or a NUL makes the name
  // unknown, and the answer is the fallback shell with status 200, not the file it resembles.
  const Row rows[] = {
      {"root", "/", "index.html"},
      {"empty path", "", "index.html"},
      {"shell by file name", "/quicknote.html", "quicknote.html"},
      {"window address quicknote", "/quicknote", "quicknote.html"},
      {"window address overlay", "/overlay", "overlay.html"},
      {"window address meeting", "/meeting", "meeting.html"},
      {"route without a file of its own", "/context", "fallback.html"},
      {"trailing slash", "/quicknote/", "quicknote.html"},
      {"without leading slash", "quicknote", "quicknote.html"},
      {"percent-encoded letter", "/quick%6Eote", "quicknote.html"},
      {"percent-encoded upper-case hex", "/_app/version%2Ejson", "_app/version.json"},
      {"unknown path", "/nowhere", "fallback.html"},
      {"unknown asset below _app", "/_app/immutable/entry/missing.js", "fallback.html"},
      {"folder", "/_app", "fallback.html"},
      {"two trailing slashes", "/quicknote//", "fallback.html"},
      {"doubled slash", "//quicknote.html", "fallback.html"},
      {"dot segment", "/_app/../quicknote.html", "fallback.html"},
      {"encoded dot segment", "/%2e%2e/quicknote.html", "fallback.html"},
      {"current-folder segment", "/./quicknote.html", "fallback.html"},
      {"query text", "/quicknote.html?x=1", "fallback.html"},
      {"encoded query mark", "/quicknote.html%3Fx=1", "fallback.html"},
      {"other letter case", "/QuickNote", "fallback.html"},
      {"cut escape", "/quicknote%2", "fallback.html"},
      {"escape without hex digits", "/%zzquicknote", "fallback.html"},
      {"encoded NUL", "/quicknote.html%00", "fallback.html"},
      {"backslash", "/_app\\version.json", "fallback.html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto response = serve_asset(row.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, expected_mime(row.file));
    EXPECT_TRUE(response.body == built(row.file)) << "expected " << row.file;
  }
}

TEST_F(AssetStoreTest, PolicyAllowsTheInlineStartScriptsAndNothingRemote) {
  // Every inline script of every built page, hashed independently of the store.
  std::set<std::string> expected;
  // Matches script tags without attributes, so one with a src is not hashed. [\s\S] lets the text
  // span lines, which a dot would not, and the lazy *? stops at the nearest closing tag, keeping
  // two scripts on a page apart.
  const std::regex inline_script(R"(<script>([\s\S]*?)</script>)");
  for (const auto& file : built_files()) {
    if (fs::path(file).extension() != ".html") continue;
    // Must be a named string: the regex iterator holds iterators into it, and a temporary would be
    // gone before the first match is read.
    const std::string html = built(file);
    for (std::sregex_iterator it(html.begin(), html.end(), inline_script), end; it != end; ++it) {
      // Group 1 is the text between the tags including its white space, because a browser hashes
      // exactly that. A script repeated on several pages leaves one entry.
      expected.insert(sha256_source((*it)[1].str()));
    }
  }
  ASSERT_FALSE(expected.empty());
  const std::string policy = header(serve_asset("/"), "Content-Security-Policy");
  // Not const, because the lookups below use operator[]; a directive absent from the policy then
  // reads as an empty set and fails its comparison.
  auto parsed = directives(policy);
  std::set<std::string> scripts = expected;
  scripts.insert("korvane-app:");
  // Set equality works in both directions: a missing hash fails, and so does an additional source.
  EXPECT_EQ(parsed["script-src"], scripts);
  EXPECT_EQ(parsed["img-src"], (std::set<std::string>{"korvane-app:", "data:", "blob:"}));
  EXPECT_EQ(parsed["default-src"], std::set<std::string>{"korvane-app:"});
  EXPECT_EQ(parsed["object-src"], std::set<std::string>{"'none'"});
  for (const auto& [name, sources] : parsed) {
    for (const auto& source : sources) {
      SCOPED_TRACE(name + " " + source);
      // A script hash is base64 and may hold "//" or "http" by chance; it names no place.
      if (source.rfind("'sha256-", 0) == 0) continue;
      EXPECT_EQ(source.find("http"), std::string::npos);
      EXPECT_EQ(source.find('*'), std::string::npos);
      EXPECT_EQ(source.find("//"), std::string::npos);
      EXPECT_NE(source, "'unsafe-eval'");
      if (name != "style-src") {
        EXPECT_NE(source, "'unsafe-inline'");
      }
    }
  }

  // These paths reach different shells but must get one identical policy, so it carries the script
  // hashes of all built pages, not just those of the page asked for.
  for (const char* page : {"/", "/context", "/quicknote", "/overlay", "/meeting"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(header(serve_asset(page), "Content-Security-Policy"), policy);
  }
}

TEST_F(AssetStoreTest, BuildStampIsADecimalText) {
  const auto response = serve_asset("/_app/version.json");
  auto stamp = parse_json(response.body);
  ASSERT_TRUE(stamp.ok()) << stamp.error();
  ASSERT_TRUE(stamp->contains("version"));
  ASSERT_TRUE((*stamp)["version"].is_string());
  const std::string version = (*stamp)["version"];
  EXPECT_FALSE(version.empty());
  // npos means that nothing but digits was found; an empty text gives npos too, hence the separate
  // check before it.
  EXPECT_EQ(version.find_first_not_of("0123456789"), std::string::npos) << version;
}

}  // namespace
}  // namespace korvane::config
