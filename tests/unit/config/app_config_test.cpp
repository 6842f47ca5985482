#include "config/app_config.hpp"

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
  const Row rows[] = {
      {"0.72.3", true},        {"1.0.0-rc.1", true},      {"1.0.0-alpha-1.x", true},
      {"1.0.0+build.5", true}, {"1.0.0-0.3.7+exp", true}, {"0.72", false},
      {"0.72.3.1", false},     {"v0.72.3", false},        {" 0.72.3", false},
      {"0.72.3 ", false},      {"00.72.3", false},        {"0.072.3", false},
      {"0.72.-3", false},      {"0.72.3-", false},        {"0.72.3-01", false},
      {"0.72.3-a..b", false},  {"0.72.3+", false},        {"0.72.3-ä", false},
      {"", false},             {"18446744073709551616.0.0", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_semver(row.text).ok(), row.ok);
  }
  auto parsed = parse_semver("10.20.30-rc.1+sha.5");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 10u);
  EXPECT_EQ(parsed->minor, 20u);
  EXPECT_EQ(parsed->patch, 30u);
  EXPECT_EQ(parsed->pre_release, "rc.1");
  EXPECT_EQ(parsed->build, "sha.5");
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
  EXPECT_EQ(config->updater_endpoints[0].rfind("https://", 0), 0u);
  EXPECT_TRUE(config->updater_endpoints[0].ends_with("/latest.json"));
  EXPECT_EQ(config->default_icon.width * config->default_icon.height * 4,
            static_cast<int>(config->default_icon.rgba.size()));
  EXPECT_EQ(config->default_icon.rgba.size(), 4096u);
}

TEST(GeneratedContext, ABadVersionTextFails) {
  for (const char* version : {"0.72", "latest", ""}) {
    SCOPED_TRACE(version);
    auto config = create_generated_context(version);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "invalid semantic version \"" + std::string(version) + "\"");
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UpdaterKey, TheBuiltInKeyIsAMinisignKeyAndNotTheTestKey) {
  const auto config = create_generated_context().value();
  EXPECT_EQ(config.updater_pubkey.size(), 152u);
  auto key = decode_minisign_public_key(config.updater_pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->ed25519_key.size(), 32u);

  const std::string test_file = read_file(KORVANE_FIXTURES_DIR "/updater/test-updater.pub");
  ASSERT_NE(test_file.find("minisign public key "), std::string::npos);
  const std::string test_key_id = test_file.substr(test_file.find("public key ") + 11, 16);
  EXPECT_NE(key->key_id, test_key_id);
}

TEST(UpdaterKey, DecodingRefusesWhatIsNoMinisignKey) {
  struct Row {
    const char* name;
    const char* base64;
  };
  const Row rows[] = {
      {"not base64", "not base64!"},
      {"no comment line", "UldSNFl1T0RIZXh3UGNGNk0xalpaMnk0Q2FOZXJsZVljL3BEQ2FBN0U1ZmdaYzNJdTl2bmZMai8K"},
      // "untrusted comment: x\nAAAA\n": a key line of the wrong length.
      {"short key", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo="},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(decode_minisign_public_key(row.base64));
  }
  // The key id reads as minisign prints it.
  auto test_key = decode_minisign_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkRDQTVDMUU4QjBBNzZENQpSV1RWZGdxTEhs"
      "ektiZWxHMDE4RXEzOVFEd0N2Y2VSbXYvK3N4dU8waDJtZVc0RUlYNE9jS0pnbQo=");
  ASSERT_TRUE(test_key);
  EXPECT_EQ(test_key->key_id, "6DCA5C1E8B0A76D5");
}

}  // namespace
}  // namespace korvane::config
