/*
 * Checks minisign key parsing and package verification against a message of 200,003 bytes and
 * signatures made while the test runs. The fixture parses the test public key into key_ before
 * each test. One test takes good signatures in plain and Base64 form, the next expects a
 * particular error for each altered, foreign or malformed input. lines_of and join take a
 * signature apart and put it back together, so that a single line can be changed.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::updater {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

std::string base64(std::string_view bytes) { return korvane::testing::base64_text(bytes); }
std::string unbase64(std::string_view text) { return korvane::testing::from_base64(text); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line: "a\nb\n" gives a and b, while an empty line in the middle
  // is kept. Without a last newline, end is npos and substr clamps the count to the rest of the
  // text.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    message_ = dir_.path() / "package.tar.gz";
    std::ofstream(message_, std::ios::binary) << std::string(200000, 'k') << "end";
    auto key = parse_minisign_public_key(read_file(korvane::testing::test_public_key()));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
    // unparsed key_.
    ASSERT_TRUE(key.ok()) << key.error();
    key_ = *key;
  }
  ScopedTempDir dir_;
  std::filesystem::path message_;
  MinisignKey key_;
};

TEST_F(Minisign, AcceptsTheToolsSignaturesInEveryForm) {
  const auto key_file = read_file(korvane::testing::test_public_key());
  const auto key_line = lines_of(key_file)[1];
  // The configuration keeps the key file Base64-encoded; a bare key line is accepted too.
  for (const auto& form : {key_file, base64(key_file), key_line}) {
    auto key = parse_minisign_public_key(form);
    ASSERT_TRUE(key.ok()) << key.error();
    // The comment line of the key file names the id as 16 hex digits after "key ", which is the
    // expected text for all three forms.
    EXPECT_EQ(minisign_key_id_text(*key), key_file.substr(key_file.find("key ") + 4, 16));
  }

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto signature = korvane::testing::minisign_signature(message_, legacy);
    // The algorithm bytes open the Base64 line: "Ed" encodes to a start of RW, "ED" to RU. This
    // proves that the helper really made both kinds, and not the same one twice.
    EXPECT_EQ(lines_of(signature)[1].substr(0, 2), legacy ? "RW" : "RU") << "Ed or ED";
    EXPECT_TRUE(verify_minisign_file(key_, signature, message_).ok());
    EXPECT_TRUE(verify_minisign_file(key_, base64(signature), message_).ok());
  }
}

TEST_F(Minisign, RefusesEveryAlteredOrForeignSignature) {
  const auto good = korvane::testing::minisign_signature(message_);
  const auto lines = lines_of(good);
  const auto [other_secret, other_public] = korvane::testing::make_signing_key(dir_.path());

  // The signature line with another key id, signature bytes untouched.
  auto main = unbase64(lines[1]);
  // Bytes 0 and 1 are the algorithm and the key id starts at byte 2; flipping one bit there is
  // certain to change the id.
  main[2] = static_cast<char>(main[2] ^ 0x01);
  auto wrong_id = lines;
  wrong_id[1] = base64(main);
  // The algorithm bytes changed to one that does not exist.
  auto bad_alg = unbase64(lines[1]);
  bad_alg[1] = 'X';
  auto unknown = lines;
  unknown[1] = base64(bad_alg);
  auto comment = lines;
  // The global signature in lines[3] covers the trusted comment, so this edit must be refused
  // although the package signature still matches.
  comment[2] = "trusted comment: korvane 99.0.0";

  struct Row {
    const char* name;
    std::string signature;
    std::string message;
    std::string error;
  };
  const std::string content = read_file(message_);
  // The content ends in "end"; the first row turns its d into E and keeps the length, so size
  // alone cannot reveal the change. Leaving out the fourth line makes the text malformed, hence
  // another error than for an edited comment.
  const Row rows[] = {
      {"one byte of the package changed", good, content.substr(0, content.size() - 1) + "E",
       "the signature does not match the package"},
      {"package cut short", good, content.substr(0, 1000), "the signature does not match the package"},
      {"signed with another key",
       korvane::testing::minisign_signature(message_, false, other_secret), content,
       "the signature was made with another key"},
      {"key id edited", join(wrong_id), content, "the signature was made with another key"},
      {"trusted comment edited", join(comment), content,
       "the trusted comment of the signature does not verify"},
      {"unknown algorithm", join(unknown), content, "the signature has an unsupported algorithm"},
      {"global signature missing", join({lines[0], lines[1], lines[2]}), content,
       "the signature is not a minisign signature"},
      {"not a signature", "hello", content, "the signature is not a minisign signature"},
      {"empty", "", content, "the signature is not a minisign signature"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto package = dir_.path() / "package";
    // Rows reuse one file, so the old content must go: the 1000-byte row follows one of 200,003
    // bytes. The stream closes with the statement, before the file is verified.
    std::ofstream(package, std::ios::binary | std::ios::trunc) << row.message;
    auto verified = verify_minisign_file(key_, row.signature, package);
    ASSERT_FALSE(verified.ok());
    // Compares only the start, so an error may carry further detail after the expected text.
    EXPECT_EQ(verified.error().substr(0, row.error.size()), row.error) << verified.error();
  }
}

TEST(MinisignKey, RefusesWhatIsNoKey) {
  // The last text is refused although a plain key line is accepted above: the Base64 form has to
  // contain the comment line too.
  for (const char* text :
       {"", "untrusted comment: x\n", "RWRmz7HRS2+5", "not base64 at all!",
        "untrusted comment: x\nRURmz7HRS2+5yralCDqfHD3t97q0bcgaLMgXO+ugsOCfCIEOJYubLBzK\n",
        // The configuration's form of a key file whose key line is too short.
        "dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo=",
        // The configuration's form of a bare key line, without the comment line.
        "UldSNFl1T0RIZXh3UGNGNk0xalpaMnk0Q2FOZXJsZVljL3BEQ2FBN0U1ZmdaYzNJdTl2bmZMai8K"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_minisign_public_key(text).ok());
  }
}

}  // namespace
}  // namespace korvane::updater
