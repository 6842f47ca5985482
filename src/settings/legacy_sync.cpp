/*
 * Derives the older per-purpose AI fields, in place, from the endpoints and the scope bindings.
 * Each step reads the endpoint list and its own binding, not another step's result. For thinking,
 * embeddings and reranking, a blank binding switches the purpose off, a built-in name sets just
 * the provider, a known endpoint id copies that endpoint's data, and an unknown id leaves the
 * fields as they were.
 */
#include "settings/legacy_sync.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace korvane::settings {
namespace {

// Must accept the same providers as `endpoint_to_llm_profile`; otherwise `default_profile` could
// name an endpoint that has no entry in `llm_profiles`.
bool is_llm_endpoint(const AiEndpoint& endpoint) {
  return endpoint.provider == "azure" || endpoint.provider == "claude";
}

const AiEndpoint* find_endpoint(const Settings& settings, std::string_view id) {
  for (const auto& endpoint : settings.ai_endpoints) {
    if (endpoint.id == id) return &endpoint;
  }
  return nullptr;
}

bool names_local_host(const std::string& base_url) {
  const std::string lower = utf8::to_lower(utf8::decode_lossy(base_url));
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    if (lower.find(host) != std::string::npos) return true;
  }
  return false;
}

void sync_model_profiles(Settings& s) {
  std::vector<LlmProfile> profiles;
  for (const auto& endpoint : s.ai_endpoints) {
    if (auto profile = endpoint_to_llm_profile(endpoint)) profiles.push_back(std::move(*profile));
  }
  s.llm_profiles = std::move(profiles);

  // The processing binding is compared as stored: a blank in front matches nothing.
  const std::string& wanted = s.scope_processing.endpoint_id;
  // With endpoints a (openai), b (claude) and c (azure) and the binding on a, a is skipped and b,
  // the first usable one, becomes the default. With no usable endpoint the default is empty.
  const AiEndpoint* chosen = nullptr;
  const AiEndpoint* first = nullptr;
  for (const auto& endpoint : s.ai_endpoints) {
    if (!is_llm_endpoint(endpoint)) continue;
    if (!first) first = &endpoint;
    if (endpoint.id == wanted) {
      chosen = &endpoint;
      break;
    }
  }
  if (!chosen) chosen = first;
  s.default_profile = chosen ? chosen->id : std::string();
}

void sync_thinking(Settings& s) {
  const std::string bound = utf8::trim(s.scope_thinking.endpoint_id);
  if (bound.empty()) {
    // The endpoint, key and model keep their old values; `add_thinking` returns on an empty
    // provider before reading them.
    s.synthesis_provider.clear();
    return;
  }
  if (bound == "bundled") {
    s.synthesis_provider = "bundled";
    return;
  }
  const AiEndpoint* endpoint = find_endpoint(s, bound);
  if (!endpoint) return;
  s.synthesis_provider = names_local_host(endpoint->base_url) ? "local" : "openai";
  s.synthesis_endpoint = endpoint->base_url;
  s.synthesis_api_key = endpoint->api_key;
  s.synthesis_model = s.scope_thinking.model;
}

void sync_embeddings(Settings& s) {
  const std::string bound = utf8::trim(s.scope_embeddings.endpoint_id);
  if (bound.empty()) {
    // "none" matches no branch of `embedding_env`, so no embedding pairs result.
    s.embedding_provider = "none";
    return;
  }
  if (bound == "local") {
    s.embedding_provider = "local";
    return;
  }
  const AiEndpoint* endpoint = find_endpoint(s, bound);
  if (!endpoint) return;
  // Copied as it stands, since `embedding_env` branches on the provider's name; thinking is
  // reduced to "local" or "openai" instead.
  s.embedding_provider = endpoint->provider;
  s.embedding_endpoint = endpoint->base_url;
  s.embedding_api_key = endpoint->api_key;
  s.embedding_model = s.scope_embeddings.model;
}

void sync_reranker(Settings& s) {
  const std::string bound = utf8::trim(s.scope_reranker.endpoint_id);
  if (bound.empty()) {
    s.reranker_provider.clear();
    return;
  }
  if (bound == "local") {
    // `reranker_url` is left as stored, and `add_reranker` reads it for this provider.
    s.reranker_provider = "local";
    return;
  }
  const AiEndpoint* endpoint = find_endpoint(s, bound);
  if (!endpoint) return;
  // Any bound endpoint is served as ZeroEntropy, the one remote reranker the engine speaks.
  s.reranker_provider = "zeroentropy";
  s.reranker_api_key = endpoint->api_key;
}

}  // namespace

std::optional<LlmProfile> endpoint_to_llm_profile(const AiEndpoint& endpoint) {
  LlmProfile profile;
  profile.id = endpoint.id;
  profile.name = endpoint.name;
  profile.model = endpoint.model;
  if (endpoint.provider == "azure") {
    profile.provider = "azure";
    profile.azure_endpoint = endpoint.base_url;
    profile.azure_api_key = endpoint.api_key;
    return profile;
  }
  if (endpoint.provider == "claude") {
    profile.provider = "claude";
    profile.anthropic_api_key = endpoint.api_key;
    profile.anthropic_base_url = endpoint.base_url;
    profile.anthropic_auth_token = endpoint.auth_token;
    return profile;
  }
  return std::nullopt;
}

void sync_legacy_ai_fields(Settings& settings) {
  sync_model_profiles(settings);
  sync_thinking(settings);
  sync_embeddings(settings);
  sync_reranker(settings);
}

}  // namespace korvane::settings
