#pragma once
/// Older settings documents brought to the current layout (schema version 8).
///
/// The steps work on the parsed top-level object, before it is read into `Settings`: they add or
/// replace members and never remove one, so keys of older versions stay in the object (the reader
/// skips them) until the next save drops them. A member of an unexpected kind never makes a step
/// fail; it counts as empty. Every profile of the old document survives: each model profile becomes
/// an endpoint that the save-time derivation turns back into a model profile.
///
/// Pure functions on the caller's value; safe from any thread. Building the local knowledge-base
/// profile of a very old document probes the local runtime through the defaults source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "settings/settings.hpp"

namespace korvane::settings {

/// The version a document claims: a non-negative integer "schema_version" taken modulo 2^32,
/// 0 for anything else (absent, negative, fractional, a string, ...).
std::uint32_t document_schema_version(const json& document);

/// Every version step the claimed version calls for, then "schema_version" 8. A value that is
/// not an object is left alone.
void migrate_settings_document(json& document,
                               const DefaultsSource& source = system_defaults_source());

/// Versions 2 and older: the single knowledge-base and model keys become the profile lists.
void migrate_legacy_profiles(json& document,
                             const DefaultsSource& source = system_defaults_source());

/// Versions 4 and older: "embedding_provider" and "embedding_model" from "local_embedding_model".
void migrate_embedding_provider(json& document);

/// Versions 6 and older: the model profiles and the per-purpose keys become "ai_endpoints" and
/// the five scope bindings.
void migrate_to_ai_endpoints(json& document);

/// The id of the first endpoint object whose "base_url" and "api_key" equal the given texts and,
/// when a provider is given, whose "provider" equals it; nothing when both texts are empty.
std::optional<std::string> find_matching_endpoint(const json& endpoints,
                                                  const std::optional<std::string>& provider,
                                                  std::string_view base_url,
                                                  std::string_view api_key);

}  // namespace korvane::settings
