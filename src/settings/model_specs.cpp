/*
 * Turns the provider and model texts of the settings into the names and vector size meant for the
 * engine. The embedding functions share one table, searched by the trimmed provider name; a
 * missing row means no specification and size 0. Specification and size both go through
 * effective_embedding_model, so they agree on the model. The thinking and reranker functions
 * follow fixed rules of their own.
 */
#include "settings/model_specs.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "base/utf8.hpp"

namespace korvane::settings {
namespace {

// One row per known provider. The settings' name and the engine's prefix can differ: "local" is
// addressed as "openai".
struct EmbeddingProvider {
  std::string_view name;
  std::string_view default_model;
  std::string_view engine_provider;
  std::uint32_t default_size;
};

// A new row yields its default size for every configured size until effective_embedding_dimensions
// gets a branch for it.
constexpr EmbeddingProvider kEmbeddingProviders[] = {
    {"azure", "text-embedding-3-large", "azure-openai", 1536},
    {"openai", "text-embedding-3-large", "openai", 1536},
    {"local", "bge-m3", "openai", 1024},
    {"zeroentropy", "zembed-1", "zeroentropyai", 2560},
    {"voyage", "voyage-3.5", "voyage", 1024},
    {"ollama", "nomic-embed-text", "ollama", 768},
};

// The result points into the constant table, so nobody owns it; null stands for "none", the empty
// text or an unknown name.
const EmbeddingProvider* embedding_provider(const Settings& settings) {
  const std::string name = utf8::trim(settings.embedding_provider);
  for (const auto& provider : kEmbeddingProviders) {
    if (provider.name == name) return &provider;
  }
  return nullptr;
}

bool one_of(std::uint32_t value, std::initializer_list<std::uint32_t> accepted) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

}  // namespace

std::string effective_embedding_model(const Settings& settings) {
  std::string model = utf8::trim(settings.embedding_model);
  if (!model.empty()) return model;
  const EmbeddingProvider* provider = embedding_provider(settings);
  return provider ? std::string(provider->default_model) : std::string();
}

std::optional<std::string> embedding_model_spec(const Settings& settings) {
  const EmbeddingProvider* provider = embedding_provider(settings);
  if (!provider) return std::nullopt;
  // Provider "local" with no model set gives "openai:bge-m3".
  return std::string(provider->engine_provider) + ":" + effective_embedding_model(settings);
}

std::uint32_t effective_embedding_dimensions(const Settings& settings) {
  const EmbeddingProvider* provider = embedding_provider(settings);
  if (!provider) return 0;
  const std::uint32_t d = settings.embedding_dimensions;
  const std::string_view name = provider->name;
  if (name == "local" && d == 1024) return d;
  if (name == "voyage" && one_of(d, {256, 512, 1024, 2048})) return d;
  if (name == "zeroentropy" && one_of(d, {2560, 1280, 640, 320, 160, 80, 40})) return d;
  // The size is accepted only for the text-embedding-3 family: 512 stays 512 with
  // "text-embedding-3-small", but becomes 1536 with another model.
  if ((name == "azure" || name == "openai") && one_of(d, {512, 1024, 1536}) &&
      effective_embedding_model(settings).starts_with("text-embedding-3")) {
    return d;
  }
  if (name == "ollama") {
    // The size follows the model alone; a configured size is never taken.
    const std::string model = effective_embedding_model(settings);
    if (model == "all-minilm") return 384;
    if (model == "mxbai-embed-large") return 1024;
  }
  // An unset size of 0 is in no accepted list and so ends here, as does a refused one: "voyage"
  // with 1536 gives 1024.
  return provider->default_size;
}

std::optional<std::string> thinking_model_spec(const Settings& settings) {
  const std::string provider = utf8::trim(settings.synthesis_provider);
  const std::string model = utf8::trim(settings.synthesis_model);
  if (provider.empty() || provider == "claude") return std::nullopt;
  if (provider == "bundled") return "openrouter:" + (model.empty() ? "voxtral-mini-3b" : model);
  // Only the bundled server has a default model; for any other provider an empty model means no
  // specification.
  if (model.empty()) return std::nullopt;
  return "openai:" + model;
}

std::optional<std::string> reranker_model_spec(const Settings& settings) {
  const std::string provider = utf8::trim(settings.reranker_provider);
  if (provider == "local") return "llama-server-reranker:reranker";
  if (provider == "zeroentropy") return "zeroentropyai:zerank-2";
  return std::nullopt;
}

}  // namespace korvane::settings
