/*
 * Checks how the stored provider, model and size settings turn into the "provider:model" text and
 * the vector size that are really used. Each row fills a Settings record and compares what the
 * functions derive from it. The functions only read the record, so several can be checked on the
 * same one.
 */
#include "settings/model_specs.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace korvane::settings {
namespace {

// Builds a record with just the embedding fields set. The defaults, an empty model and size 0,
// stand for a user who configured nothing but the provider.
Settings embedding(std::string provider, std::string model = "", std::uint32_t dimensions = 0) {
  Settings s;
  s.embedding_provider = std::move(provider);
  s.embedding_model = std::move(model);
  s.embedding_dimensions = dimensions;
  return s;
}

TEST(ModelSpecs, EmbeddingModelSpecificationAndSize) {
  struct Row {
    const char* name;
    Settings settings;
    std::string model;
    // The prefix need not equal the provider setting: "local" gives "openai:" and "zeroentropy"
    // gives "zeroentropyai:". No value means that no embedding model is in use, and the size is
    // then 0.
    std::optional<std::string> spec;
    std::uint32_t size;
  };
  // A configured size counts only if the provider, or for openai the model, takes it; otherwise
  // the default applies. Thus zeroentropy keeps 40 but turns 41 into 2560. For ollama the size
  // follows from the exact model name: "all-minilm" gives 384 even with 1024 configured, while
  // "all-minilm-l6" gets the general 768.
  const Row rows[] = {
      {"azure default", embedding("azure"), "text-embedding-3-large",
       "azure-openai:text-embedding-3-large", 1536},
      {"provider with blanks counts", embedding("  azure\t"), "text-embedding-3-large",
       "azure-openai:text-embedding-3-large", 1536},
      {"provider in other case is none", embedding("Azure"), "", std::nullopt, 0},
      {"azure refuses 3072", embedding("azure", "", 3072), "text-embedding-3-large",
       "azure-openai:text-embedding-3-large", 1536},
      {"openai takes 512 for a text-embedding-3 model", embedding("openai", " text-embedding-3-small ", 512),
       "text-embedding-3-small", "openai:text-embedding-3-small", 512},
      {"openai refuses 512 for another model", embedding("openai", "ada-002", 512), "ada-002",
       "openai:ada-002", 1536},
      {"local default", embedding("local"), "bge-m3", "openai:bge-m3", 1024},
      {"local refuses 768", embedding("local", "", 768), "bge-m3", "openai:bge-m3", 1024},
      {"voyage with 0", embedding("voyage"), "voyage-3.5", "voyage:voyage-3.5", 1024},
      {"voyage takes 2048", embedding("voyage", "", 2048), "voyage-3.5", "voyage:voyage-3.5", 2048},
      {"zeroentropy takes 40", embedding("zeroentropy", "", 40), "zembed-1", "zeroentropyai:zembed-1", 40},
      {"zeroentropy refuses 41", embedding("zeroentropy", "", 41), "zembed-1", "zeroentropyai:zembed-1", 2560},
      {"ollama all-minilm ignores the configured size", embedding("ollama", "all-minilm", 1024),
       "all-minilm", "ollama:all-minilm", 384},
      {"ollama model only beginning so", embedding("ollama", "all-minilm-l6"), "all-minilm-l6",
       "ollama:all-minilm-l6", 768},
      {"ollama mxbai", embedding("ollama", "mxbai-embed-large"), "mxbai-embed-large",
       "ollama:mxbai-embed-large", 1024},
      {"ollama default", embedding("ollama"), "nomic-embed-text", "ollama:nomic-embed-text", 768},
      {"none keeps a configured model", embedding("none", "custom", 1024), "custom", std::nullopt, 0},
      {"empty provider", embedding(""), "", std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(effective_embedding_model(row.settings), row.model);
    EXPECT_EQ(embedding_model_spec(row.settings), row.spec);
    EXPECT_EQ(effective_embedding_dimensions(row.settings), row.size);
  }
}

TEST(ModelSpecs, ThinkingAndRerankerSpecifications) {
  struct Row {
    const char* name;
    std::string synthesis_provider;
    std::string synthesis_model;
    std::string reranker_provider;
    std::optional<std::string> thinking;
    std::optional<std::string> reranker;
  };
  // Provider and model are trimmed before use, so a model of two blanks counts as none and "local"
  // then gives no specification. "bundled" has a model of its own to fall back on. An unknown
  // provider with a model is treated as openai, but an unknown reranker, "Local" included, gives
  // nothing.
  const Row rows[] = {
      {"bundled without model", "bundled", "", "local", "openrouter:voxtral-mini-3b",
       "llama-server-reranker:reranker"},
      {"bundled with model", " bundled ", " mistral ", "zeroentropy", "openrouter:mistral",
       "zeroentropyai:zerank-2"},
      {"claude ignores its model", "claude", "sonnet", "", std::nullopt, std::nullopt},
      {"nothing set", "", "", "voyage", std::nullopt, std::nullopt},
      {"local without model", "local", "  ", "Local", std::nullopt, std::nullopt},
      {"openai-compatible with model", "openai", "gpt-4o", "", "openai:gpt-4o", std::nullopt},
      {"unknown provider with model", "mystery", "m", "", "openai:m", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Settings s;
    s.synthesis_provider = row.synthesis_provider;
    s.synthesis_model = row.synthesis_model;
    s.reranker_provider = row.reranker_provider;
    // Set in all rows to show that the address has no part in the specification.
    s.reranker_url = "http://ignored.example/v1";
    EXPECT_EQ(thinking_model_spec(s), row.thinking);
    EXPECT_EQ(reranker_model_spec(s), row.reranker);
  }
}

}  // namespace
}  // namespace korvane::settings
