/*
 * Checks how the privacy report decides what stays on this machine. Search and synthesis states
 * follow from the stored provider names and, for the synthesis provider "local", from the host of
 * its endpoint. The running flags come from probe callbacks, faked here so that no server is
 * needed and calls to the speech server can be counted. The extraction provider is looked up
 * through the default profile.
 */
#include "app/privacy.hpp"

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

TEST(IsLocalEndpoint, DecidesOnTheParsedHost) {
  struct Row {
    const char* address;
    bool local;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8080/v1", true},
      {"http://localhost:11434", true},
      {"HTTP://LOCALHOST:11434/V1", true},
      {"http://[::1]:8080", true},
      {"http://127.0.0.2:9000", true},  // the whole loopback network
      {"http://localhost./v1", true},
      {"localhost:8080", true},          // no scheme
      {"127.0.0.1", true},
      {"  http://localhost:1234  ", true},
      {"http://localhost.example.com/v1", false},
      {"https://api.example.com/localhost", false},
      {"https://api.example.com/?via=127.0.0.1", false},
      {"https://localhost@api.example.com/", false},
      {"https://127.0.0.1.example.com/", false},
      {"http://[::2]:8080", false},
      {"http://192.168.1.5:8080", false},
      {"http://mylocalhost:8080", false},
      {"", false},
      {"not a url at all", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(is_local_endpoint(row.address), row.local);
  }
}

struct Probed {
  bool transcribe = false;
  bool embed = false;
  bool rerank = false;
  int transcribe_calls = 0;
};

// The probes refer to the given object, which must outlive them. They read its flags when they are
// called, and one call answers for embedding and reranking together.
PrivacyProbes probes_for(Probed& probed) {
  return {[&probed] {
            ++probed.transcribe_calls;
            return probed.transcribe;
          },
          [&probed] { return std::pair{probed.embed, probed.rerank}; }};
}

TEST(PrivacyStatus, StatesFollowTheProviders) {
  struct Row {
    const char* name;
    std::string embedding, reranker, synthesis, endpoint;
    std::string search_state, synthesis_state;
  };
  // Search is "local" or "cloud" when both providers agree and "mixed" otherwise. The name ollama
  // is local for embeddings but not for reranking, so "none" with "ollama" is mixed. Names are
  // trimmed but case counts: " local " is local, "Local" is not. The endpoint matters only for the
  // synthesis provider "local", so "openai" stays "cloud" even with 127.0.0.1.
  const Row rows[] = {
      {"nothing set", "", "", "", "", "local", "cloud"},
      {"ollama with a cloud reranker", "ollama", "zeroentropy", "", "", "mixed", "cloud"},
      {"cloud on both sides", "openai", "zeroentropy", "", "", "cloud", "cloud"},
      {"ollama reranker is not local", "none", "ollama", "", "", "mixed", "cloud"},
      {"capital L is not local", "Local", "local", "", "", "mixed", "cloud"},
      {"blanks around local are trimmed", " local ", "none", "", "", "local", "cloud"},
      {"bundled synthesis", "", "", "bundled", "", "local", "local"},
      {"bundled with blanks", "", "", " bundled\t", "", "local", "local"},
      {"local synthesis on localhost in capitals", "", "", "local", "HTTP://LOCALHOST:8080", "local",
       "local"},
      {"local synthesis on a network address", "", "", "local", "http://192.168.1.5:8080", "local",
       "cloud"},
      {"local synthesis on a host that only begins with localhost", "", "", "local",
       "https://localhost.example.com/v1", "local", "cloud"},
      {"local synthesis without endpoint", "", "", "local", "", "local", "cloud"},
      {"other synthesis provider", "", "", "openai", "http://127.0.0.1:1", "local", "cloud"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings::Settings settings;
    settings.embedding_provider = row.embedding;
    settings.reranker_provider = row.reranker;
    settings.synthesis_provider = row.synthesis;
    settings.synthesis_endpoint = row.endpoint;
    Probed probed;
    const auto status = privacy_status(settings, probes_for(probed));
    EXPECT_EQ(status["search"]["state"], row.search_state);
    EXPECT_EQ(status["synthesis"]["state"], row.synthesis_state);
    // Providers are shown as stored, blanks included.
    EXPECT_EQ(status["search"]["embedding_provider"], row.embedding);
    EXPECT_EQ(status["synthesis"]["provider"], row.synthesis);
  }
}

TEST(PrivacyStatus, ReplyShapeAndProbes) {
  settings::Settings settings;
  settings.synthesis_provider = "bundled";
  settings.embedding_provider = "local";
  settings.reranker_provider = "zeroentropy";
  Probed probed{.transcribe = false, .embed = true, .rerank = false};
  // Comparing the text also fixes the order of the keys, with the state first in both search and
  // synthesis.
  EXPECT_EQ(dump_compact(privacy_status(settings, probes_for(probed))),
            R"({"extraction":{"default_provider":"claude"},)"
            R"("search":{"state":"mixed","embedding_provider":"local","reranker_provider":"zeroentropy",)"
            R"("embed_running":true,"rerank_running":false},)"
            R"("synthesis":{"state":"local","provider":"bundled","running":false}})");
  EXPECT_EQ(probed.transcribe_calls, 1);

  // The speech server is asked only for the bundled provider.
  settings.synthesis_provider = "openai";
  // Replacing the whole object also sets the call counter back to 0. The flag is true, so a probe
  // that was asked by mistake would show up in the answer as well as in the count.
  probed = {.transcribe = true};
  EXPECT_EQ(privacy_status(settings, probes_for(probed))["synthesis"]["running"], false);
  EXPECT_EQ(probed.transcribe_calls, 0);
}

TEST(PrivacyStatus, ExtractionProviderComesFromTheDefaultProfile) {
  struct Row {
    const char* name;
    std::vector<settings::LlmProfile> profiles;
    std::string default_profile;
    std::string provider;
  };
  const auto profile = [](std::string id, std::string provider) {
    settings::LlmProfile p;
    p.id = std::move(id);
    p.provider = std::move(provider);
    return p;
  };
  // The default id is looked up first; if no profile has it, the first one in the list is used, so
  // "zzz" gives "azure". With no profile, or with a provider of blanks alone, the answer is
  // "claude". Trimming serves only that test for blanks: " azure " is reported unchanged.
  const Row rows[] = {
      {"no profile at all", {}, "claude-default", "claude"},
      {"default profile", {profile("a", "claude"), profile("b", "azure")}, "b", "azure"},
      {"unknown default takes the first", {profile("a", "azure"), profile("b", "claude")}, "zzz",
       "azure"},
      {"blank provider gives claude", {profile("a", "  ")}, "a", "claude"},
      {"provider shown as stored", {profile("a", " azure ")}, "a", " azure "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings::Settings settings;
    settings.llm_profiles = row.profiles;
    settings.default_profile = row.default_profile;
    // The rule points at the last profile to show that file type rules have no say: for the
    // unknown default it names "claude", while "azure" is expected. back() must not be called on
    // an empty list, hence the condition.
    settings.filetype_rules = {{".pdf", row.profiles.empty() ? "" : row.profiles.back().id}};
    Probed probed;
    EXPECT_EQ(privacy_status(settings, probes_for(probed))["extraction"]["default_provider"],
              row.provider);
  }
}

}  // namespace
}  // namespace korvane::app
