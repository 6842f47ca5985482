/*
 * Pins the exact environment pairs that are derived from a Settings object for a knowledge base, a
 * model profile or an input file. In the main table each row changes a fresh local_base() and the
 * whole ordered list is compared, so an added, lost or moved pair fails the row. A name may occur
 * twice in a list, and applied() shows which value a consumer then sees. The other tables check
 * the program lookup, the endpoint clean-up and the choice of a model profile on their own, before
 * the last test joins them for a file.
 */
#include "settings/engine_env.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace korvane::settings {
namespace {

// Passed in as an argument and expected back unchanged at the end of the profile's pairs. Because
// the pairs are fixed here, the expected lists do not depend on the proxy settings of the machine
// that runs the test.
const EnvList kProxy = {{"HTTP_PROXY", "http://10.1.2.3:800"},
                        {"http_proxy", "http://10.1.2.3:800"},
                        {"NO_PROXY", "localhost,127.0.0.1,::1"},
                        {"no_proxy", "localhost,127.0.0.1,::1"}};

// Works on its own copy, so the row's list stays as written. Appending fixes the rule that proxy
// pairs come after the time-out pair.
EnvList with_proxy(EnvList env) {
  env.insert(env.end(), kProxy.begin(), kProxy.end());
  return env;
}

// Leaves the knowledge base's own Anthropic key and the self-signed flag at their defaults; rows
// that need them set them afterwards.
GbrainProfile brain(std::string id, std::string url, std::string token = "") {
  GbrainProfile p;
  p.id = std::move(id);
  p.name = p.id;
  p.url = std::move(url);
  p.token = std::move(token);
  return p;
}

// A local knowledge base, a default model profile without keys, no model servers.
Settings local_base() {
  // The rows lean on the defaults of Settings: a time-out of 600, and at least one entry in
  // llm_profiles, since several rows write to llm_profiles[0] without adding a profile first.
  Settings s;
  s.gbrain_profiles = {brain("gbrain-default", "stdio:/opt/gbrain serve")};
  return s;
}

// What a consumer ends up with after applying the list in order.
std::optional<std::string> applied(const EnvList& env, std::string_view name) {
  // Starts empty and not from the process environment, so a value found here can only have come
  // from the list.
  platform::Environment result = platform::Environment::empty();
  result.set_all(env);
  return result.get(name);
}

// Across the rows the order is connection pairs, then credentials and model servers, then the
// time-out, then the proxy. Where two sources write the same name, embeddings come before thinking
// and before the reranker, which decides the winner once the list is applied.
TEST(EngineEnv, ProfileEnvironmentIsExactAndOrdered) {
  struct Row {
    const char* name;
    std::function<void(Settings&)> arrange;
    std::string profile;
    EnvList expected;  // before the proxy pairs
  };
  const Row rows[] = {
      {"local base with nothing set", [](Settings&) {}, "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"values are trimmed; blank values give no pair",
       [](Settings& s) {
         // Only the outer blanks and the line break go; the blank inside "gbrain serve" separates
         // program and argument and must stay.
         s.gbrain_profiles[0].url = "  stdio:/opt/gbrain serve\n";
         // U+3000 is a wide blank of three bytes in UTF-8, so trimming has to know Unicode white
         // space; an ASCII-only trim would leave those bytes in front of "tok".
         s.gbrain_profiles[0].token = "\u3000tok\t";
         s.gbrain_profiles[0].anthropic_api_key = "   ";
         // The knowledge base's own key is blank, so the model profile's key is next in line.
         // U+00A0 counts as white space too, which makes that key blank as well and leaves no
         // ANTHROPIC_API_KEY pair.
         s.llm_profiles[0].anthropic_api_key = " \u00a0";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}, {"GBRAIN_TOKEN", "tok"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"no time-out pair for 0",
       [](Settings& s) { s.claude_timeout = 0; }, "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}}},
      {"time-out in plain decimal digits",
       [](Settings& s) { s.claude_timeout = 4294967295u; }, "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}, {"GBRAIN_CLAUDE_TIMEOUT", "4294967295"}}},
      {"no knowledge base at all: only time-out and proxy",
       [](Settings& s) {
         // With an empty list neither the id nor the default can resolve. The embedding and
         // thinking settings below would give pairs for a local knowledge base, but without one
         // they give none.
         s.gbrain_profiles.clear();
         s.embedding_provider = "openai";
         s.embedding_api_key = "emb";
         s.synthesis_provider = "bundled";
       },
       "gbrain-default", {{"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"remote https with self-signed: connection pairs only",
       [](Settings& s) {
         // The blank in front of the URL must be gone before the scheme is looked at, or the
         // self-signed pair expected below would be missing.
         s.gbrain_profiles = {brain("remote", " https://brain.example/mcp ", "secret")};
         s.gbrain_profiles[0].allow_self_signed = true;
         // This key and the three providers below are set to show that they are left out for a
         // remote knowledge base; with a stdio: URL they would give pairs.
         s.gbrain_profiles[0].anthropic_api_key = "own-key";
         s.embedding_provider = "local";
         s.synthesis_provider = "openai";
         s.reranker_provider = "local";
       },
       "remote",
       {{"GBRAIN_URL", "https://brain.example/mcp"},
        {"GBRAIN_TOKEN", "secret"},
        {"GBRAIN_ALLOW_SELF_SIGNED", "1"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"self-signed needs a lower-case https scheme",
       [](Settings& s) {
         s.gbrain_profiles = {brain("a", "HTTPS://brain.example"), brain("b", "http://brain.example")};
         s.gbrain_profiles[0].allow_self_signed = true;
         s.gbrain_profiles[1].allow_self_signed = true;
       },
       "a", {{"GBRAIN_URL", "HTTPS://brain.example"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"the knowledge base's own key alone, never the model profile's URL or token",
       [](Settings& s) {
         // An own key switches off the whole credential set of the model profile, not just its
         // key. Mixing the two would send kb-key to the other profile's proxy URL.
         s.gbrain_profiles[0].anthropic_api_key = " kb-key ";
         s.llm_profiles[0].anthropic_api_key = "model-key";
         s.llm_profiles[0].anthropic_base_url = "https://proxy.example";
         s.llm_profiles[0].anthropic_auth_token = "model-token";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"ANTHROPIC_API_KEY", "kb-key"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"the default model profile's Claude credentials",
       [](Settings& s) {
         // The values go by position: id, name, provider, model, Anthropic key, base URL and auth
         // token, then Azure endpoint and Azure key. "other" stands first with a key of its own,
         // so picking by position instead of by default_profile would show up as "other-key".
         s.llm_profiles = {LlmProfile{"other", "", "claude", "", "other-key", "", "", "", ""},
                           LlmProfile{"main", "", "claude", "", "model-key", "https://proxy.example", "model-token", "", ""}};
         s.default_profile = "main";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"ANTHROPIC_API_KEY", "model-key"},
        {"ANTHROPIC_BASE_URL", "https://proxy.example"},
        {"ANTHROPIC_AUTH_TOKEN", "model-token"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"an Azure default model profile (trimmed) gives no Claude credentials",
       [](Settings& s) {
         // Here the provider is trimmed before it is compared, so " azure " is Azure.
         // llm_profile_env does not trim it, as ModelProfileEnvironment shows, so the two checks
         // are not interchangeable.
         s.llm_profiles[0].provider = " azure ";
         s.llm_profiles[0].anthropic_api_key = "model-key";
       },
       "gbrain-default", {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"default_profile naming nothing: no fallback to the first",
       [](Settings& s) {
         s.llm_profiles[0].anthropic_api_key = "model-key";
         // llm_profile_for_file does go on to the first profile in this situation. The two lookups
         // follow different rules and cannot share one fallback.
         s.default_profile = "gone";
       },
       "gbrain-default", {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"local embeddings and an OpenAI-compatible thinking endpoint repeat the OpenAI names",
       [](Settings& s) {
         // Embeddings write the OpenAI names first with the local server's values, then thinking
         // writes the same names again. The list must keep both, in this order; a map would lose
         // that.
         s.embedding_provider = "local";
         s.synthesis_provider = "openai";
         s.synthesis_api_key = "think-key";
         // The path is cut back to the base URL: the trailing slash and "/chat/completions" go,
         // "/v1" stays.
         s.synthesis_endpoint = "https://api.example/v1/chat/completions/";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"OPENAI_API_KEY", "korvane-local"},
        {"OPENAI_BASE_URL", "http://127.0.0.1:8766/v1"},
        {"OPENAI_API_KEY", "think-key"},
        {"OPENAI_BASE_URL", "https://api.example/v1"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"a keyless thinking endpoint gets the placeholder key; slashes only give no URL",
       [](Settings& s) {
         // The provider is trimmed to "local". Without a key the fixed "korvane-local" stands in,
         // while "///" shrinks to an empty URL, and an empty value gives no pair.
         s.synthesis_provider = " local ";
         s.synthesis_endpoint = "///";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"OPENAI_API_KEY", "korvane-local"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"bundled thinking always gives both OpenRouter pairs",
       [](Settings& s) {
         s.synthesis_provider = "bundled";
         // The bundled server gets a fixed key and a fixed address, so a stored key has no effect.
         s.synthesis_api_key = "ignored";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"OPENROUTER_API_KEY", "korvane-local"},
        {"OPENROUTER_BASE_URL", "http://127.0.0.1:8768/v1"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"claude thinking gives nothing",
       [](Settings& s) {
         // The provider decides whether the key is read at all; a stored key alone gives no pair.
         s.synthesis_provider = "claude";
         s.synthesis_api_key = "ignored";
       },
       "gbrain-default", {{"GBRAIN_URL", "stdio:/opt/gbrain serve"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"ZeroEntropy embeddings and reranker repeat the key",
       [](Settings& s) {
         // Both providers use the same variable name. With two different keys the reranker's comes
         // later and so wins when the list is applied.
         s.embedding_provider = "zeroentropy";
         s.embedding_api_key = "emb-key";
         s.reranker_provider = "zeroentropy";
         s.reranker_api_key = "rr-key";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"ZEROENTROPY_API_KEY", "emb-key"},
        {"ZEROENTROPY_API_KEY", "rr-key"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"local reranker without URL uses the local server",
       [](Settings& s) {
         s.reranker_provider = "local";
         // A URL of blanks counts as not set. The default has its own port, 8767, next to 8766 for
         // local embeddings and 8768 for bundled thinking.
         s.reranker_url = "  ";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"LLAMA_SERVER_RERANKER_BASE_URL", "http://127.0.0.1:8767/v1"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"Azure embeddings: deployment from the model in effect",
       [](Settings& s) {
         // Neither a model nor a deployment is set here, so the deployment name expected below is
         // that of the default embedding model.
         s.embedding_provider = "azure";
         s.embedding_api_key = "az-key";
         s.embedding_endpoint = "https://r.openai.azure.com";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"AZURE_OPENAI_API_KEY", "az-key"},
        {"AZURE_OPENAI_ENDPOINT", "https://r.openai.azure.com"},
        {"AZURE_OPENAI_DEPLOYMENT", "text-embedding-3-large"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"OpenAI embeddings pass no endpoint",
       [](Settings& s) {
         s.embedding_provider = "openai";
         s.embedding_api_key = " emb-key ";
         // Unlike the Azure and Ollama rows, this provider leaves a stored endpoint out of the
         // list.
         s.embedding_endpoint = "https://ignored.example";
       },
       "gbrain-default",
       {{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
        {"OPENAI_API_KEY", "emb-key"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"Ollama embeddings pass no key; a second local profile by id",
       [](Settings& s) {
         // The first profile is still there, so this also shows that the id picks the profile and
         // not its position.
         s.gbrain_profiles.push_back(brain("second", "stdio:/x serve"));
         s.embedding_provider = "ollama";
         s.embedding_api_key = "ignored";
         s.embedding_endpoint = "http://127.0.0.1:11434";
       },
       "second",
       {{"GBRAIN_URL", "stdio:/x serve"},
        {"OLLAMA_BASE_URL", "http://127.0.0.1:11434"},
        {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"an unknown id falls back to default_gbrain",
       [](Settings& s) {
         // "main" stands second, so its URL shows that default_gbrain is tried before the position
         // in the list.
         s.gbrain_profiles = {brain("first", "https://first.example"), brain("main", "https://main.example")};
         s.default_gbrain = "main";
       },
       "nope", {{"GBRAIN_URL", "https://main.example"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
      {"then to the first profile; ids compare exactly",
       [](Settings& s) {
         // Both lookups miss: the id "Main " is not trimmed and so differs from "Main", and the
         // default "main" differs in case. What is left is the first profile.
         s.gbrain_profiles = {brain("first", "https://first.example"), brain("Main", "https://main.example")};
         s.default_gbrain = "main";
       },
       "Main ", {{"GBRAIN_URL", "https://first.example"}, {"GBRAIN_CLAUDE_TIMEOUT", "600"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so one row's changes cannot leak into the next.
    Settings s = local_base();
    row.arrange(s);
    EXPECT_EQ(engine_env_for_profile(s, row.profile, kProxy), with_proxy(row.expected));
  }
}

// In these rows only a URL that starts with stdio: once trimmed can be missing. A path is checked
// as given and a bare name is searched for, so the test needs /bin/sh and an sh that can be found
// by name. A stdio: URL without a program counts as missing, while an empty URL or "stdio:"
// further inside another URL does not.
TEST(EngineEnv, ALocalBrainIsMissingWhenItsProgramIsNotThere) {
  const struct {
    const char* url;
    bool missing;
  } rows[] = {
      {"stdio:/nowhere/korvane-test/gbrain serve", true},
      {"  stdio:/bin/sh serve", false},
      {"stdio:sh serve", false},
      {"stdio:korvane-no-such-program-4711 serve", true},
      {"stdio:", true},
      {"stdio:   ", true},
      {"https://brain.example/mcp", false},
      {"", false},
      {"https://x/stdio:/nowhere", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    GbrainProfile profile;
    profile.url = row.url;
    EXPECT_EQ(local_brain_missing(profile), row.missing);
  }
}

TEST(EngineEnv, LaterPairsWinWhenApplied) {
  Settings s = local_base();
  s.embedding_provider = "local";
  s.synthesis_provider = "openai";
  s.synthesis_api_key = "think-key";
  s.synthesis_endpoint = "https://api.example/v1";
  // The list holds OPENAI_API_KEY twice, first "korvane-local" and then "think-key", and
  // OPENAI_BASE_URL twice in the same way. Applying it in order leaves the thinking values.
  const EnvList env = engine_env_for_profile(s, "gbrain-default", {});
  EXPECT_EQ(applied(env, "OPENAI_API_KEY"), "think-key");
  EXPECT_EQ(applied(env, "OPENAI_BASE_URL"), "https://api.example/v1");
}

// Blanks and trailing slashes are dropped, and "/chat/completions" is cut together with what
// follows it, such as "?x=1". If nothing is left the result is empty, which is why "///" gives no
// URL pair in the profile list.
TEST(EngineEnv, ThinkingEndpointBecomesABaseUrl) {
  struct Row {
    const char* endpoint;
    const char* expected;
  };
  // The Azure hosts get a path ending in "/openai/v1", added once however much of it is already
  // there. For them a final "/models" is cut first, so "/v1/models" becomes "/v1/openai/v1", and
  // "/api/projects/my-project" is dropped. Other hosts keep "/models". The host is matched with
  // its case, so the upper-case Azure name is left as it is.
  const Row rows[] = {
      {"https://api.example/v1/chat/completions/", "https://api.example/v1"},
      {"  https://api.example/v1//  ", "https://api.example/v1"},
      {"https://api.example/v1/chat/completions?x=1", "https://api.example/v1"},
      {"///", ""},
      {"", ""},
      {"https://api.example/models", "https://api.example/models"},
      {"https://res.openai.azure.com", "https://res.openai.azure.com/openai/v1"},
      {"https://res.openai.azure.com/", "https://res.openai.azure.com/openai/v1"},
      {"https://res.openai.azure.com/openai", "https://res.openai.azure.com/openai/v1"},
      {"https://res.openai.azure.com/openai/v1", "https://res.openai.azure.com/openai/v1"},
      {"https://res.openai.azure.com/openai/v1/chat/completions", "https://res.openai.azure.com/openai/v1"},
      {"https://hub.services.ai.azure.com/api/projects/my-project",
       "https://hub.services.ai.azure.com/openai/v1"},
      {"https://hub.services.ai.azure.com/models", "https://hub.services.ai.azure.com/openai/v1"},
      {"https://res.openai.azure.com/v1/models", "https://res.openai.azure.com/v1/openai/v1"},
      {"https://RES.OPENAI.AZURE.COM", "https://RES.OPENAI.AZURE.COM"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoint);
    EXPECT_EQ(thinking_base_url(row.endpoint), row.expected);
  }
}

TEST(EngineEnv, ModelProfileEnvironment) {
  // Model and endpoint carry blanks to show that values are trimmed. The Anthropic key is filled
  // in but must not appear for an Azure profile.
  const LlmProfile azure{"a", "", "azure", " gpt-4o ", "ignored", "", "", " https://r.openai.azure.com ", "az-key"};
  EXPECT_EQ(llm_profile_env(azure), (EnvList{{"GBRAIN_AI_PROVIDER", "azure"},
                                              {"GBRAIN_AZURE_ENDPOINT", "https://r.openai.azure.com"},
                                              {"GBRAIN_AZURE_API_KEY", "az-key"},
                                              {"GBRAIN_AZURE_MODEL", "gpt-4o"}}));
  // Only "azure" exactly is Azure; with a blank it counts as Claude.
  const LlmProfile spaced{"b", "", " azure", "sonnet", "key", "https://proxy.example", "", "ignored", "ignored"};
  // The empty auth token gives no pair, and the filled Azure fields are skipped. The model comes
  // second here, while in the Azure list it comes last.
  EXPECT_EQ(llm_profile_env(spaced), (EnvList{{"GBRAIN_AI_PROVIDER", "claude"},
                                               {"GBRAIN_CLAUDE_MODEL", "sonnet"},
                                               {"ANTHROPIC_API_KEY", "key"},
                                               {"ANTHROPIC_BASE_URL", "https://proxy.example"}}));
}

TEST(EngineEnv, ModelProfileForAFile) {
  Settings s;
  // Each id tells which step decided: "pdf" or "notes" means a rule matched, "main" is the
  // default, and "first" is the last resort.
  s.llm_profiles = {LlmProfile{"first", "", "claude", "", "", "", "", "", ""},
                    LlmProfile{"main", "", "claude", "", "", "", "", "", ""},
                    LlmProfile{"pdf", "", "azure", "", "", "", "", "", ""},
                    LlmProfile{"notes", "", "claude", "", "", "", "", "", ""}};
  s.default_profile = "main";
  struct Row {
    const char* name;
    std::vector<FiletypeRule> rules;
    std::string file;
    std::string expected;
  };
  // A rule holds a list of suffixes and a profile id. The list is split at commas and semicolons,
  // blanks and a leading dot are dropped, and case is ignored on both sides, so ".pdf" matches
  // "Report.PDF". Empty items must be skipped: otherwise the list " ,; " would match a path that
  // has no extension.
  const Row rows[] = {
      {"plain suffix", {{"pdf", "pdf"}}, "/docs/Report.PDF", "pdf"},
      {"upper-case suffix", {{"PDF", "pdf"}}, "/docs/Report.PDF", "pdf"},
      {"dotted suffix", {{".pdf", "pdf"}}, "Report.pdf", "pdf"},
      {"list with semicolon and space", {{"txt; pdf", "pdf"}}, "Report.PDF", "pdf"},
      {"list with commas", {{"md,,PDF ,txt", "pdf"}}, "Report.pdf", "pdf"},
      {"asterisk matches nothing", {{"*.pdf", "pdf"}}, "Report.pdf", "main"},
      {"no extension", {{"pdf", "pdf"}}, "/docs/pdf", "main"},
      {"empty path matches no rule", {{"pdf", "pdf"}, {" ,; ", "pdf"}}, "", "main"},
      {"dot file has no extension", {{"profile", "pdf"}}, "/home/a/.profile", "main"},
      {"only the last component counts", {{"d", "pdf"}}, "/x.d/readme", "main"},
      {"extension lower-cased with Unicode rules", {{"ü", "notes"}}, "Datei.Ü", "notes"},
      {"the first listing rule decides", {{"md", "notes"}, {"md", "pdf"}}, "a.md", "notes"},
      {"the first rule's missing profile falls to the default, not the next rule",
       {{"md", "gone"}, {"md", "pdf"}}, "a.md", "main"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rules alone change from row to row; the profiles and the default stay the same.
    s.filetype_rules = row.rules;
    const LlmProfile* profile = llm_profile_for_file(s, row.file);
    // Ends the test on null, before the pointer is used on the next line.
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->id, row.expected);
  }

  // The matching rule and the default now both name profiles that do not exist, which leaves the
  // first profile in the list.
  s.filetype_rules = {{"md", "gone"}};
  s.default_profile = "gone too";
  ASSERT_NE(llm_profile_for_file(s, "a.md"), nullptr);
  EXPECT_EQ(llm_profile_for_file(s, "a.md")->id, "first") << "then the first model profile";
  // With no profiles there is nothing to fall back to, so a caller has to expect null.
  s.llm_profiles.clear();
  EXPECT_EQ(llm_profile_for_file(s, "a.md"), nullptr);
}

TEST(EngineEnv, FileEnvironmentAddsTheModelProfileAndFacts) {
  Settings s = local_base();
  s.gbrain_profiles[0].anthropic_api_key = "kb-key";
  s.gbrain_profiles.push_back(brain("remote", "https://brain.example", "tok"));
  s.llm_profiles = {LlmProfile{"claude-default", "", "claude", "sonnet", "model-key", "", "", "", ""},
                    LlmProfile{"az", "", "azure", "gpt", "", "", "", "https://r.openai.azure.com", "az-key"}};
  // The file picks the model profile and the id picks the knowledge base, independently of each
  // other: a.pdf goes to "az" even though the knowledge base is "remote".
  s.filetype_rules = {{"pdf", "az"}};

  auto joined = [](EnvList a, const EnvList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The model pairs follow the proxy pairs and so come after everything the knowledge base
  // contributes. This position lets them override an earlier pair of the same name.
  EXPECT_EQ(engine_env_for_file(s, "/in/a.pdf", "remote", kProxy),
            joined(with_proxy({{"GBRAIN_URL", "https://brain.example"},
                               {"GBRAIN_TOKEN", "tok"},
                               {"GBRAIN_CLAUDE_TIMEOUT", "600"}}),
                   {{"GBRAIN_AI_PROVIDER", "azure"},
                    {"GBRAIN_AZURE_ENDPOINT", "https://r.openai.azure.com"},
                    {"GBRAIN_AZURE_API_KEY", "az-key"},
                    {"GBRAIN_AZURE_MODEL", "gpt"}}));

  // A blank profile id means the default knowledge base; the model profile's key wins.
  s.facts_extraction_enabled = true;
  const EnvList env = engine_env_for_file(s, "/in/notes.txt", " \t", kProxy);
  EXPECT_EQ(env, joined(with_proxy({{"GBRAIN_URL", "stdio:/opt/gbrain serve"},
                                    {"ANTHROPIC_API_KEY", "kb-key"},
                                    {"GBRAIN_CLAUDE_TIMEOUT", "600"}}),
                        {{"GBRAIN_AI_PROVIDER", "claude"},
                         {"GBRAIN_CLAUDE_MODEL", "sonnet"},
                         {"ANTHROPIC_API_KEY", "model-key"},
                         {"GBRAIN_FACTS_EXTRACTION", "1"}}));
  // The list still contains "kb-key" further up. A consumer that kept the first entry for a name
  // would use the wrong key.
  EXPECT_EQ(applied(env, "ANTHROPIC_API_KEY"), "model-key");

  // The pdf rule still names "az", which is gone now. The proxy list is empty as well, so the last
  // pair shows that the facts switch does not depend on a model profile.
  s.llm_profiles.clear();
  EXPECT_EQ(engine_env_for_file(s, "/in/a.pdf", "remote", {}).back(),
            (std::pair<std::string, std::string>{"GBRAIN_FACTS_EXTRACTION", "1"}))
      << "no model profile, no model pairs";
}

}  // namespace
}  // namespace korvane::settings
