/*
 * Builds the ordered environment pairs for an engine run from a settings value.
 * `engine_env_for_file` starts from `engine_env_for_profile` and appends the pairs of the model
 * profile chosen by the file's extension. The helpers append without looking for an existing name,
 * so the order of the calls decides which of two equal names comes last. Embedding, thinking and
 * reranker pairs are added only when the selected brain has a "stdio:" URL. The only changeable
 * state shared between calls is the atomic port of the local thinking server.
 */
#include "settings/engine_env.hpp"

#include <atomic>

#include "base/utf8.hpp"
#include "platform/proxy.hpp"
#include "platform/tools.hpp"
#include "settings/model_specs.hpp"

namespace korvane::settings {
namespace {

// Used where no user key applies: the program's own model servers and keyless endpoints.
constexpr const char* kLocalKey = "korvane-local";

std::string loopback_v1(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }

constexpr std::uint16_t kLocalThinkingPort = 8768;
// Read anew each time an address is built, so a changed port reaches later lists but not those
// already made.
std::atomic<std::uint16_t> g_local_thinking_port{kLocalThinkingPort};

// Azure hosts whose addresses are turned into the OpenAI v1 base.
constexpr std::string_view kAzureFoundrySuffix = ".services.ai.azure.com";
constexpr std::string_view kAzureOpenAiSuffix = ".openai.azure.com";

bool drop_suffix(std::string& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.erase(text.size() - suffix.size());
  return true;
}

void append(EnvList& env, EnvList more) {
  for (auto& pair : more) env.push_back(std::move(pair));
}

// Ids are compared exactly and the first of two equal ones wins. The pointer leads into
// `s.llm_profiles` and must not outlive a change to that list.
const LlmProfile* find_llm_profile(const Settings& s, std::string_view id) {
  for (const auto& profile : s.llm_profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

// A key of the brain's own ends the search, so it is not mixed with the default profile's base URL
// or token. Without one, that profile's Anthropic fields are used.
void add_claude_credentials(EnvList& env, const Settings& s, const GbrainProfile& brain) {
  const std::string own_key = utf8::trim(brain.anthropic_api_key);
  if (!own_key.empty()) {
    env.emplace_back("ANTHROPIC_API_KEY", own_key);
    return;
  }
  const LlmProfile* model = find_llm_profile(s, s.default_profile);
  if (!model || utf8::trim(model->provider) == "azure") return;
  push_env_if_set(env, "ANTHROPIC_API_KEY", model->anthropic_api_key);
  push_env_if_set(env, "ANTHROPIC_BASE_URL", model->anthropic_base_url);
  push_env_if_set(env, "ANTHROPIC_AUTH_TOKEN", model->anthropic_auth_token);
}

// Any provider text not named here is treated as an OpenAI-compatible server.
void add_thinking(EnvList& env, const Settings& s) {
  const std::string provider = utf8::trim(s.synthesis_provider);
  if (provider.empty() || provider == "claude") return;
  if (provider == "bundled") {
    env.emplace_back("OPENROUTER_API_KEY", kLocalKey);
    env.emplace_back("OPENROUTER_BASE_URL", local_thinking_base_url());
    return;
  }
  const std::string key = utf8::trim(s.synthesis_api_key);
  // Written even when no key is set: coming after the embedding pairs, the placeholder displaces
  // an embedding OPENAI_API_KEY that would otherwise go to the thinking server.
  env.emplace_back("OPENAI_API_KEY", key.empty() ? std::string(kLocalKey) : key);
  push_env_if_set(env, "OPENAI_BASE_URL", thinking_base_url(s.synthesis_endpoint));
}

void add_reranker(EnvList& env, const Settings& s) {
  const std::string provider = utf8::trim(s.reranker_provider);
  if (provider == "zeroentropy") {
    push_env_if_set(env, "ZEROENTROPY_API_KEY", s.reranker_api_key);
  } else if (provider == "local") {
    const std::string url = utf8::trim(s.reranker_url);
    push_env_if_set(env, "LLAMA_SERVER_RERANKER_BASE_URL", url.empty() ? loopback_v1(8767) : url);
  }
}

// The file's extension as a rule key: "." and the lower-cased text after the last dot of the
// last path component; empty when the name has no extension ("name", ".profile", "..").
std::string file_key(const std::filesystem::path& file_path) {
  std::string text = utf8::decode_lossy(file_path.native());
  while (!text.empty() && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  // The last dot of ".." is at 1, so the leading-dot test below would let it through with the key
  // ".".
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return "." + utf8::to_lower(name.substr(dot + 1));
}

// The suffixes "PDF; .docx" split into "pdf", an empty piece and ".docx"; with its dot added, the
// first equals the key ".pdf". Whole pieces are compared, so "doc" does not cover ".docx".
bool rule_lists(const FiletypeRule& rule, const std::string& key) {
  const std::string suffixes = utf8::to_lower(rule.suffixes);
  std::size_t start = 0;
  // A list that ends in a separator gives one last empty piece at `start == size`; after the final
  // piece `start` is size + 1, which ends the loop.
  while (start <= suffixes.size()) {
    std::size_t end = suffixes.find_first_of(" ,;", start);
    if (end == std::string::npos) end = suffixes.size();
    std::string piece = utf8::trim(std::string_view(suffixes).substr(start, end - start));
    // Without this test an empty piece would become "." and match a file name that ends in a dot.
    if (!piece.empty()) {
      if (!piece.starts_with('.')) piece.insert(0, 1, '.');
      if (piece == key) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

// Two full passes, so an exact id late in the list still beats a default that stands earlier. The
// pointer leads into `s` and lasts only while its profile list is unchanged.
const GbrainProfile* select_gbrain_profile(const Settings& s, std::string_view id) {
  if (s.gbrain_profiles.empty()) return nullptr;
  for (const auto& profile : s.gbrain_profiles) {
    if (profile.id == id) return &profile;
  }
  for (const auto& profile : s.gbrain_profiles) {
    if (profile.id == s.default_gbrain) return &profile;
  }
  return &s.gbrain_profiles.front();
}

void push_env_if_set(EnvList& env, std::string name, std::string_view value) {
  std::string trimmed = utf8::trim(value);
  if (!trimmed.empty()) env.emplace_back(std::move(name), std::move(trimmed));
}

std::string local_embedding_base_url() { return loopback_v1(8766); }

void set_local_thinking_port(std::uint16_t port) { g_local_thinking_port = port; }
std::string local_thinking_base_url() { return loopback_v1(g_local_thinking_port.load()); }

EnvList embedding_env(const Settings& s) {
  EnvList env;
  const std::string provider = utf8::trim(s.embedding_provider);
  if (provider == "azure") {
    push_env_if_set(env, "AZURE_OPENAI_API_KEY", s.embedding_api_key);
    push_env_if_set(env, "AZURE_OPENAI_ENDPOINT", s.embedding_endpoint);
    const std::string deployment = utf8::trim(s.embedding_deployment);
    // With a blank deployment the result of `effective_embedding_model` stands in; if that is
    // blank too, the pair is left out.
    push_env_if_set(env, "AZURE_OPENAI_DEPLOYMENT",
                    deployment.empty() ? effective_embedding_model(s) : deployment);
  } else if (provider == "local") {
    push_env_if_set(env, "OPENAI_API_KEY", kLocalKey);
    push_env_if_set(env, "OPENAI_BASE_URL", local_embedding_base_url());
  } else if (provider == "openai") {
    push_env_if_set(env, "OPENAI_API_KEY", s.embedding_api_key);
  } else if (provider == "zeroentropy") {
    push_env_if_set(env, "ZEROENTROPY_API_KEY", s.embedding_api_key);
  } else if (provider == "voyage") {
    push_env_if_set(env, "VOYAGE_API_KEY", s.embedding_api_key);
  } else if (provider == "ollama") {
    push_env_if_set(env, "OLLAMA_BASE_URL", s.embedding_endpoint);
  }
  return env;
}

std::string thinking_base_url(std::string_view synthesis_endpoint) {
  std::string url = utf8::trim(synthesis_endpoint);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return {};
  if (const auto at = url.find("/chat/completions"); at != std::string::npos) url.erase(at);
  const bool azure = url.find(kAzureFoundrySuffix) != std::string::npos ||
                     url.find(kAzureOpenAiSuffix) != std::string::npos;
  if (azure) {
    if (const auto at = url.find("/api/projects/"); at != std::string::npos) url.erase(at);
    if (!url.ends_with("/openai/v1")) {
      // Each ending is tried once, in this order, so a base ending in "/models/v1" loses both
      // parts. Dropping "/openai" first keeps the appended path from reading "/openai/openai/v1".
      drop_suffix(url, "/openai");
      drop_suffix(url, "/v1");
      drop_suffix(url, "/models");
      url += "/openai/v1";
    }
  }
  return utf8::trim(url);
}

bool local_brain_missing(const GbrainProfile& profile) {
  const std::string url = utf8::trim(profile.url);
  constexpr std::string_view kStdio = "stdio:";
  if (!url.starts_with(kStdio)) return false;
  const std::string command = utf8::trim(std::string_view(url).substr(kStdio.size()));
  // "stdio: gbrain serve" leaves "gbrain serve", of which "gbrain" is looked up; a command without
  // blanks is taken whole.
  const std::string program = command.substr(0, command.find_first_of(" \t"));
  return program.empty() || !platform::find_in_path(program);
}

EnvList engine_env_for_profile(const Settings& settings, std::string_view profile_id) {
  return engine_env_for_profile(settings, profile_id, platform::system_proxy_env());
}

EnvList engine_env_for_profile(const Settings& s, std::string_view profile_id,
                               const EnvList& proxy_pairs) {
  EnvList env;
  if (const GbrainProfile* brain = select_gbrain_profile(s, profile_id)) {
    push_env_if_set(env, "GBRAIN_URL", brain->url);
    push_env_if_set(env, "GBRAIN_TOKEN", brain->token);
    const std::string url = utf8::trim(brain->url);
    if (brain->allow_self_signed && url.starts_with("https://")) {
      env.emplace_back("GBRAIN_ALLOW_SELF_SIGNED", "1");
    }
    // Model servers only for a GBrain the engine starts itself; a remote one has its own.
    if (url.starts_with("stdio:")) {
      add_claude_credentials(env, s, *brain);
      // Must stay ahead of the next two calls, which may write the same names. With embeddings on
      // "openai" and thinking on "local", OPENAI_API_KEY occurs twice and the thinking one has to
      // be the later.
      append(env, embedding_env(s));
      add_thinking(env, s);
      add_reranker(env, s);
    }
  }
  // Zero stands for no time-out pair at all, not for a time-out of zero.
  if (s.claude_timeout != 0) env.emplace_back("GBRAIN_CLAUDE_TIMEOUT", std::to_string(s.claude_timeout));
  for (const auto& pair : proxy_pairs) env.push_back(pair);
  return env;
}

EnvList llm_profile_env(const LlmProfile& profile) {
  EnvList env;
  if (profile.provider == "azure") {
    env.emplace_back("GBRAIN_AI_PROVIDER", "azure");
    push_env_if_set(env, "GBRAIN_AZURE_ENDPOINT", profile.azure_endpoint);
    push_env_if_set(env, "GBRAIN_AZURE_API_KEY", profile.azure_api_key);
    push_env_if_set(env, "GBRAIN_AZURE_MODEL", profile.model);
    return env;
  }
  env.emplace_back("GBRAIN_AI_PROVIDER", "claude");
  push_env_if_set(env, "GBRAIN_CLAUDE_MODEL", profile.model);
  push_env_if_set(env, "ANTHROPIC_API_KEY", profile.anthropic_api_key);
  push_env_if_set(env, "ANTHROPIC_BASE_URL", profile.anthropic_base_url);
  push_env_if_set(env, "ANTHROPIC_AUTH_TOKEN", profile.anthropic_auth_token);
  return env;
}

const LlmProfile* llm_profile_for_file(const Settings& s, const std::filesystem::path& file_path) {
  const std::string key = file_key(file_path);
  if (!key.empty()) {
    for (const auto& rule : s.filetype_rules) {
      if (!rule_lists(rule, key)) continue;
      // The first matching rule decides; a profile it names that is gone falls back below.
      if (const LlmProfile* named = find_llm_profile(s, rule.profile)) return named;
      break;
    }
  }
  if (const LlmProfile* fallback = find_llm_profile(s, s.default_profile)) return fallback;
  return s.llm_profiles.empty() ? nullptr : &s.llm_profiles.front();
}

EnvList engine_env_for_file(const Settings& settings, const std::filesystem::path& file_path,
                            std::string_view profile_id) {
  return engine_env_for_file(settings, file_path, profile_id, platform::system_proxy_env());
}

EnvList engine_env_for_file(const Settings& s, const std::filesystem::path& file_path,
                            std::string_view profile_id, const EnvList& proxy_pairs) {
  // A blank id is replaced here rather than passed on, where it could match a profile whose own id
  // is blank. Other ids go on untrimmed.
  const bool blank = utf8::trim(profile_id).empty();
  EnvList env = engine_env_for_profile(s, blank ? std::string_view(s.default_gbrain) : profile_id,
                                       proxy_pairs);
  // Added whatever the brain's URL is, so a remote brain's run gets model pairs here too. Coming
  // last, they override credentials from `add_claude_credentials`.
  if (const LlmProfile* model = llm_profile_for_file(s, file_path)) append(env, llm_profile_env(*model));
  if (s.facts_extraction_enabled) env.emplace_back("GBRAIN_FACTS_EXTRACTION", "1");
  return env;
}

}  // namespace korvane::settings
