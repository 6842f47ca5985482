#pragma once
/// Model identifiers derived from the embedding, synthesis and reranker settings: the embedding
/// model in effect, "provider:model" specifications as GBrain's configuration takes them, and the
/// embedding vector size in effect.
///
/// Every text setting is trimmed (Unicode white space) before use; provider names then compare
/// exactly, so "Azure" is no provider at all. Pure functions of the caller's value; safe from any
/// thread.

#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings.hpp"

namespace korvane::settings {

/// The trimmed `embedding_model`, or the embedding provider's default model when it is empty
/// (the empty text for a provider without one).
std::string effective_embedding_model(const Settings& settings);

/// GBrain's provider name, ":" and `effective_embedding_model`; none for "none", the empty text
/// and any provider it does not know.
std::optional<std::string> embedding_model_spec(const Settings& settings);

/// `embedding_dimensions` when the provider accepts that size for the model in effect, else the
/// provider's default size; 0 when no size applies.
std::uint32_t effective_embedding_dimensions(const Settings& settings);

/// The thinking model for GBrain: none for Claude (or nothing set), "openrouter:<model>" for the
/// bundled local model, "openai:<model>" for any OpenAI-compatible endpoint with a model.
std::optional<std::string> thinking_model_spec(const Settings& settings);

/// "llama-server-reranker:reranker" for the local reranker, "zeroentropyai:zerank-2" for
/// ZeroEntropy, none otherwise.
std::optional<std::string> reranker_model_spec(const Settings& settings);

}  // namespace korvane::settings
