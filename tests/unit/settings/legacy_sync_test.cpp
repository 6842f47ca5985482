/*
 * Checks how sync_legacy_ai_fields fills the older settings fields from the endpoint list and the
 * scope bindings. Each row starts from with_old_fields(), whose "old-" values appear in no
 * endpoint, so a value that survives proves that the field was left alone. The row then arranges
 * endpoints and bindings, the sync runs once, and the row's check reads the result. A copy taken
 * before the sync shows that the inputs themselves stay unchanged.
 */
#include "settings/legacy_sync.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace korvane::settings {
namespace {

// Name and token are built from the id, so a test can tell which endpoint a value came from and
// whether the token was carried over at all.
AiEndpoint endpoint(std::string id, std::string provider, std::string base_url = "",
                    std::string api_key = "", std::string model = "") {
  AiEndpoint e;
  e.id = std::move(id);
  e.name = "Name of " + e.id;
  e.provider = std::move(provider);
  e.base_url = std::move(base_url);
  e.api_key = std::move(api_key);
  e.auth_token = "token-" + e.id;
  e.model = std::move(model);
  return e;
}

// Older fields that differ from anything the derivation writes, to see what it keeps.
Settings with_old_fields() {
  Settings s;
  // No endpoint stands behind this profile. The first row expects it to be gone, which shows that
  // the list is rebuilt and not added to.
  s.llm_profiles = {LlmProfile{"sent", "Sent", "claude", "opus", "k", "", "", "", ""}};
  s.default_profile = "sent";
  s.synthesis_provider = "old-syn";
  s.synthesis_model = "old-syn-model";
  s.synthesis_api_key = "old-syn-key";
  s.synthesis_endpoint = "old-syn-url";
  s.embedding_provider = "old-emb";
  s.embedding_model = "old-emb-model";
  s.embedding_api_key = "old-emb-key";
  s.embedding_endpoint = "old-emb-url";
  s.embedding_deployment = "deployment";
  s.reranker_provider = "old-rr";
  s.reranker_api_key = "old-rr-key";
  s.reranker_url = "old-rr-url";
  s.scope_transcription = {"whisper", "large"};
  return s;
}

TEST(LegacySync, EndpointsBecomeModelProfiles) {
  // An Azure endpoint fills the last two profile fields and its token is dropped, so "token-c"
  // appears nowhere. A Claude endpoint fills the Anthropic key, URL and token instead.
  const AiEndpoint azure = endpoint("c", "azure", "https://c.openai.azure.com", "c-key", "gpt");
  const AiEndpoint claude = endpoint("b", "claude", "https://proxy.example", "b-key", "sonnet");
  EXPECT_EQ(endpoint_to_llm_profile(azure),
            (LlmProfile{"c", "Name of c", "azure", "gpt", "", "", "", "https://c.openai.azure.com", "c-key"}));
  EXPECT_EQ(endpoint_to_llm_profile(claude),
            (LlmProfile{"b", "Name of b", "claude", "sonnet", "b-key", "https://proxy.example", "token-b", "", ""}));
  // Providers other than Claude and Azure give no profile, and the caller has to skip the empty
  // result.
  EXPECT_EQ(endpoint_to_llm_profile(endpoint("a", "openai")), std::nullopt);
  EXPECT_EQ(endpoint_to_llm_profile(endpoint("a", "Claude")), std::nullopt) << "provider compared exactly";
}

TEST(LegacySync, DerivesTheOlderFields) {
  // Shared by several rows, whose lambdas hold them by reference, so they must outlive the table.
  // Of the three, B and C can become model profiles and A cannot.
  const AiEndpoint a = endpoint("A", "openai", "https://api.example/v1", "a-key");
  const AiEndpoint b = endpoint("B", "claude", "", "b-key");
  const AiEndpoint c = endpoint("C", "azure", "https://c.openai.azure.com", "c-key");
  struct Row {
    const char* name;
    std::function<void(Settings&)> arrange;
    std::function<void(const Settings&)> check;
  };
  const Row rows[] = {
      {"no endpoints: empty profiles, unknown bindings change nothing",
       [](Settings& s) {
         // An id that is not found is different from an empty binding: here the older provider
         // stays, while the row with empty bindings resets it.
         s.scope_thinking = {"gone", "m"};
         s.scope_embeddings = {"gone", "m"};
         s.scope_reranker = {"gone", ""};
       },
       [](const Settings& s) {
         EXPECT_TRUE(s.llm_profiles.empty());
         EXPECT_EQ(s.default_profile, "");
         EXPECT_EQ(s.synthesis_provider, "old-syn");
         EXPECT_EQ(s.embedding_provider, "old-emb");
         EXPECT_EQ(s.reranker_provider, "old-rr");
       }},
      {"only LLM endpoints become profiles; processing on a non-LLM endpoint falls to the first",
       [&](Settings& s) {
         s.ai_endpoints = {a, b, c};
         // "A" exists but gives no profile, so the default goes to B, the first endpoint that
         // does. The model in this binding has no effect on the default.
         s.scope_processing = {"A", "ignored"};
       },
       [](const Settings& s) {
         ASSERT_EQ(s.llm_profiles.size(), 2u);
         EXPECT_EQ(s.llm_profiles[0].id, "B");
         EXPECT_EQ(s.llm_profiles[1].id, "C");
         EXPECT_EQ(s.default_profile, "B");
       }},
      {"processing names C",
       [&](Settings& s) {
         s.ai_endpoints = {a, b, c};
         s.scope_processing = {"C", ""};
       },
       [](const Settings& s) { EXPECT_EQ(s.default_profile, "C"); }},
      {"processing id with a blank in front matches nothing",
       [&](Settings& s) {
         // The processing id is compared without trimming, unlike the thinking id, where " t "
         // finds "t" in a later row.
         s.ai_endpoints = {a, b, c};
         s.scope_processing = {" C", ""};
       },
       [](const Settings& s) { EXPECT_EQ(s.default_profile, "B"); }},
      {"shared id: first LLM endpoint wins the default, first of all wins the lookups",
       [&](Settings& s) {
         // The profile list skips the openai endpoint, so its first entry is the claude one. The
         // bindings search the full list and stop at the openai endpoint. Had thinking taken the
         // second endpoint, its LocalHost address and key would show in the synthesis fields.
         AiEndpoint first = endpoint("X", "openai", "https://first.example", "first-key");
         AiEndpoint second = endpoint("X", "claude", "http://LocalHost:1234", "second-key");
         AiEndpoint third = endpoint("X", "azure", "https://x.openai.azure.com", "third-key");
         s.ai_endpoints = {first, second, third};
         s.scope_processing = {"X", ""};
         s.scope_thinking = {"X", "bound-model"};
         s.scope_embeddings = {"X", "emb"};
         s.scope_reranker = {"X", ""};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.llm_profiles.size(), 2u);
         EXPECT_EQ(s.default_profile, "X");
         EXPECT_EQ(s.llm_profiles[0].provider, "claude");
         EXPECT_EQ(s.synthesis_provider, "openai");
         EXPECT_EQ(s.synthesis_endpoint, "https://first.example");
         EXPECT_EQ(s.embedding_provider, "openai");
         EXPECT_EQ(s.reranker_api_key, "first-key");
       }},
      {"thinking endpoint on a local host in mixed case",
       [](Settings& s) {
         // The host is compared without regard to case, and a local one turns the provider into
         // "local". That lower-casing must not reach the stored URL.
         s.ai_endpoints = {endpoint("t", "openai", "http://LocalHost:8080/v1", "t-key", "endpoint-model")};
         s.scope_thinking = {" t ", "bound-model"};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.synthesis_provider, "local");
         EXPECT_EQ(s.synthesis_endpoint, "http://LocalHost:8080/v1") << "stored as written";
         EXPECT_EQ(s.synthesis_api_key, "t-key");
         EXPECT_EQ(s.synthesis_model, "bound-model") << "the binding's model, not the endpoint's";
       }},
      {"thinking endpoint on [::1]",
       [](Settings& s) {
         // The IPv6 loopback address has colons of its own, so the host has to be read up to the
         // closing bracket; cutting at the first colon would miss it.
         s.ai_endpoints = {endpoint("t", "openai", "http://[::1]:9000")};
         s.scope_thinking = {"t", ""};
       },
       [](const Settings& s) { EXPECT_EQ(s.synthesis_provider, "local"); }},
      {"thinking endpoint without URL",
       [](Settings& s) {
         // Without a URL there is no host that could be local, so the endpoint stays "openai".
         s.ai_endpoints = {endpoint("t", "openai")};
         s.scope_thinking = {"t", ""};
       },
       [](const Settings& s) { EXPECT_EQ(s.synthesis_provider, "openai"); }},
      {"bundled with blanks keeps the other synthesis fields",
       [](Settings& s) { s.scope_thinking = {"  bundled ", "x"}; },
       [](const Settings& s) {
         EXPECT_EQ(s.synthesis_provider, "bundled");
         EXPECT_EQ(s.synthesis_model, "old-syn-model");
         EXPECT_EQ(s.synthesis_api_key, "old-syn-key");
         EXPECT_EQ(s.synthesis_endpoint, "old-syn-url");
       }},
      {"thinking on \"local\" is looked up as an id",
       [](Settings& s) { s.scope_thinking = {"local", ""}; },
       [](const Settings& s) { EXPECT_EQ(s.synthesis_provider, "old-syn"); }},
      {"empty bindings",
       [](Settings& s) {
         // Blank ids count as empty. Embeddings then get "none" while the other two providers
         // become empty strings, and the model "m" is not copied.
         s.scope_thinking = {" ", "m"};
         s.scope_embeddings = {"", "m"};
         s.scope_reranker = {"\t", ""};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.synthesis_provider, "");
         EXPECT_EQ(s.synthesis_model, "old-syn-model");
         EXPECT_EQ(s.embedding_provider, "none");
         EXPECT_EQ(s.embedding_model, "old-emb-model");
         EXPECT_EQ(s.reranker_provider, "");
       }},
      {"local embeddings and reranker keep their other fields",
       [](Settings& s) {
         // The blanks are trimmed before the comparison with "local". The provider changes, but
         // the stored keys stay.
         s.scope_embeddings = {" local", "m"};
         s.scope_reranker = {"local ", ""};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.embedding_provider, "local");
         EXPECT_EQ(s.embedding_api_key, "old-emb-key");
         EXPECT_EQ(s.reranker_provider, "local");
         EXPECT_EQ(s.reranker_api_key, "old-rr-key");
       }},
      {"Local with a capital is an endpoint id",
       [](Settings& s) {
         // The fixed word is matched with its case, so "Local" is searched among the endpoints.
         // Its empty key is copied as well and replaces "old-emb-key".
         s.ai_endpoints = {endpoint("Local", "ollama", "http://127.0.0.1:11434", "", "")};
         s.scope_embeddings = {"Local", "nomic"};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.embedding_provider, "ollama");
         EXPECT_EQ(s.embedding_endpoint, "http://127.0.0.1:11434");
         EXPECT_EQ(s.embedding_api_key, "");
         EXPECT_EQ(s.embedding_model, "nomic");
       }},
      {"embeddings copy any provider, even claude",
       [](Settings& s) {
         // Embeddings take the provider as it is, with neither the local-host check of thinking
         // nor the renaming of the reranker.
         s.ai_endpoints = {endpoint("e", "claude", "u", "k")};
         s.scope_embeddings = {"e", "m"};
       },
       [](const Settings& s) { EXPECT_EQ(s.embedding_provider, "claude"); }},
      {"a voyage reranker endpoint is served as zeroentropy; its URL is not taken",
       [](Settings& s) {
         // The provider is renamed and the key copied, while the older URL stays in place even
         // though the endpoint has one.
         s.ai_endpoints = {endpoint("r", "voyage", "https://voyage.example", "r-key")};
         s.scope_reranker = {"r", "rerank-2"};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.reranker_provider, "zeroentropy");
         EXPECT_EQ(s.reranker_api_key, "r-key");
         EXPECT_EQ(s.reranker_url, "old-rr-url");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Settings s = with_old_fields();
    row.arrange(s);
    // Taken after arrange, so the row's own changes belong to the baseline and any difference
    // comes from the sync.
    const Settings before = s;
    sync_legacy_ai_fields(s);
    row.check(s);
    // Never touched, whatever the bindings say.
    EXPECT_EQ(s.scope_transcription, before.scope_transcription);
    EXPECT_EQ(s.embedding_deployment, before.embedding_deployment);
    EXPECT_EQ(s.ai_endpoints, before.ai_endpoints);
    // Rows such as the one with " t " depend on this: the id is trimmed for the lookup, and the
    // binding keeps its blanks.
    EXPECT_EQ(s.scope_thinking, before.scope_thinking) << "trimmed ids are never written back";
  }
}

}  // namespace
}  // namespace korvane::settings
