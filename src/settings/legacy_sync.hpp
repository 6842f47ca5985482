#pragma once
/// Keeps the older per-purpose AI fields in line with the AI endpoints and scope bindings.
///
/// The engine environment reads only the older fields (`llm_profiles`, `default_profile`, the
/// synthesis, embedding and reranker fields); the interface edits the endpoints and bindings.
/// Every save of an edited record and every connection test derives the older fields first.
/// Loading does not, so the stored older fields are those of the last save.
///
/// Works on the caller's own copy, in place; takes no lock and cannot fail.

#include <optional>

#include "settings/settings.hpp"

namespace korvane::settings {

/// The model profile of an endpoint whose provider is exactly "azure" or "claude"; none for any
/// other provider.
std::optional<LlmProfile> endpoint_to_llm_profile(const AiEndpoint& endpoint);

/// Rebuilds `llm_profiles` and `default_profile` from the endpoints and the processing binding,
/// and the thinking, embedding and reranker fields from their bindings. A binding naming no
/// endpoint leaves its purpose's fields as they were; "bundled" (thinking) and "local"
/// (embeddings, reranker) name the program's own model servers.
void sync_legacy_ai_fields(Settings& settings);

}  // namespace korvane::settings
