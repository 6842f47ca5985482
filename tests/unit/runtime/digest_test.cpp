#include "runtime/digest.hpp"

#include <gtest/gtest.h>

#include "runtime/bun_install.hpp"
#include "runtime/llama.hpp"

namespace korvane::runtime {
namespace {

TEST(Sha256, KnownDigestsAlsoReadMidStream) {
  Sha256 sha;
  EXPECT_EQ(sha.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  sha.update("a");
  sha.update("bc");
  // Reading the digest does not end the stream.
  EXPECT_EQ(sha.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha.update("dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ(sha.hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  sha.reset();
  sha.update("abc");
  EXPECT_EQ(sha.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every archive the program runs unchecked by anything else keeps a slot for its pinned digest.
TEST(PinnedDigests, TheTableKeepsTheSlotsOfTheLegacyBunAndTheLlamaArchives) {
  const std::string assets[] = {
      bun_pin_key(legacy_bun_release(platform::Os::Linux)),
      bun_pin_key(legacy_bun_release(platform::Os::Windows)),
      llama_release(platform::Os::Linux).asset,
      llama_release(platform::Os::Windows).asset,
  };
  for (const auto& asset : assets) {
    SCOPED_TRACE(asset);
    EXPECT_TRUE(has_pin_slot(asset));
  }
  EXPECT_FALSE(has_pin_slot("bun-v1.1.45/bun-linux-aarch64.zip"));
}

}  // namespace
}  // namespace korvane::runtime
