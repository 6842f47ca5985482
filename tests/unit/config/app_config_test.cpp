/*
 * Checks version parsing and ordering, the program's generated configuration and its built-in
 * update key. The ordering tests parse their texts first, so they rely on the parser, and the
 * configuration is expected to fail when its version text does not parse. The key test compares
 * the built-in key with the one in the test fixtures by key id.
 */
#include "config/app_config.hpp"

#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvane::config {
namespace {

TEST(ParseSemver, AcceptsOnlyStrictSemanticVersions) {
  struct Row {
    const char* text;
    bool ok;
  };
  // Leading zeros are refused in the three numbers and in a numeric pre-release part such as "01",
  // and blanks or a "v" are not stripped. A hyphen inside an identifier is allowed, as in
  // "alpha-1". 18446744073709551615 is the largest 64-bit unsigned value and passes; one more must
  // be refused and not wrap round to 0.
  const Row rows[] = {
      {"0.72.3", true},        {"1.0.0-rc.1", true},      {"1.0.0-alpha-1.x", true},
      {"1.0.0+build.5", true}, {"1.0.0-0.3.7+exp", true}, {"0.72", false},
      {"0.72.3.1", false},     {"v0.72.3", false},        {" 0.72.3", false},
      {"0.72.3 ", false},      {"00.72.3", false},        {"0.072.3", false},
      {"0.72.-3", false},      {"0.72.3-", false},        {"0.72.3-01", false},
      {"0.72.3-a..b", false},  {"0.72.3+", false},        {"0.72.3-ä", false},
      {"", false},             {"18446744073709551616.0.0", false},
      {"0.72.x", false},       {"18446744073709551615.0.0", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_semver(row.text).ok(), row.ok);
  }
  // The pre-release and build texts are kept without their leading "-" and "+".
  auto parsed = parse_semver("10.20.30-rc.1+sha.5");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 10u);
  EXPECT_EQ(parsed->minor, 20u);
  EXPECT_EQ(parsed->patch, 30u);
  EXPECT_EQ(parsed->pre_release, "rc.1");
  EXPECT_EQ(parsed->build, "sha.5");
}

TEST(CompareSemver, FollowsSemanticVersionPrecedence) {
  // Each version is lower than the next.
  const char* ordered[] = {"0.9.9",       "0.72.3-alpha", "0.72.3-alpha.1", "0.72.3-alpha.beta",
                           "0.72.3-beta", "0.72.3-beta.2", "0.72.3-beta.11", "0.72.3-rc.1",
                           "0.72.3",      "0.72.10",      "1.0.0",          "10.0.0"};
  // Compares the 11 neighbouring pairs of the 12 versions in both directions, so a comparison that
  // ignores the order of its arguments fails.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto lower = parse_semver(ordered[i]);
    auto higher = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(lower.ok() && higher.ok());
    EXPECT_LT(compare_semver(*lower, *higher), 0);
    EXPECT_GT(compare_semver(*higher, *lower), 0);
  }
  // Build metadata does not count: build.1 and build.2 rank as equal.
  EXPECT_EQ(compare_semver(*parse_semver("0.72.3+build.1"), *parse_semver("0.72.3+build.2")), 0);
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0-rc.1"), *parse_semver("1.0.0-rc.1")), 0);
}

TEST(GeneratedContext, CarriesTheProgramsIdentityAndMainWindow) {
  auto config = create_generated_context();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Korvane");
  EXPECT_EQ(config->version_text, "0.72.3");
  EXPECT_EQ(config->version.major, 0u);
  EXPECT_EQ(config->version.minor, 72u);
  EXPECT_EQ(config->version.patch, 3u);
  EXPECT_EQ(config->identifier, "de.talvik.korvane");
  EXPECT_EQ(config->package_description, "Korvane - Dateien als Notizen ins Gbrain pushen");
  EXPECT_EQ(config->main_window.page, "index.html");
  EXPECT_EQ(config->main_window.width, 960);
  EXPECT_EQ(config->main_window.height, 820);
  EXPECT_EQ(config->main_window.min_width, 640);
  EXPECT_EQ(config->main_window.min_height, 560);
  EXPECT_EQ(config->deep_link_schemes, (std::vector<std::string>{"korvane"}));
  ASSERT_EQ(config->updater_endpoints.size(), 1u);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(config->updater_endpoints[0].rfind("https://", 0), 0u);
  EXPECT_TRUE(config->updater_endpoints[0].ends_with("/latest.json"));
  // Four bytes for each pixel: 4096 bytes make 1024 pixels, and width times height has to agree.
  EXPECT_EQ(config->default_icon.width * config->default_icon.height * 4,
            static_cast<int>(config->default_icon.rgba.size()));
  EXPECT_EQ(config->default_icon.rgba.size(), 4096u);
}

TEST(GeneratedContext, ABadVersionTextFails) {
  for (const char* version : {"0.72", "latest", ""}) {
    SCOPED_TRACE(version);
    auto config = create_generated_context(version);
    ASSERT_FALSE(config);
    // The message quotes the refused text, so an empty version shows up as "".
    EXPECT_EQ(config.error(), "invalid semantic version \"" + std::string(version) + "\"");
  }
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so
// the caller has to check the content.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UpdaterKey, TheBuiltInKeyIsAMinisignKeyAndNotTheTestKey) {
  const auto config = create_generated_context().value();
  EXPECT_EQ(config.updater_pubkey.size(), 152u);
  auto key = updater::parse_minisign_public_key(config.updater_pubkey);
  ASSERT_TRUE(key.ok()) << key.error();

  const std::string test_file = read_file(KORVANE_FIXTURES_DIR "/updater/test-updater.pub");
  // Must hold before the id is cut out. If the text were missing, npos + 11 would wrap round to 10
  // and the next line would pick unrelated characters.
  ASSERT_NE(test_file.find("minisign public key "), std::string::npos);
  // "public key " is 11 characters long, and the 16 behind it are the id as text, the form
  // minisign_key_id_text is compared in.
  const std::string test_key_id = test_file.substr(test_file.find("public key ") + 11, 16);
  EXPECT_NE(updater::minisign_key_id_text(*key), test_key_id);
}

}  // namespace
}  // namespace korvane::config
