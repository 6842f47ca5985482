/*
 * Brings a parsed settings object up to the current layout in place, one version step after
 * another. migrate_settings_document reads the claimed version once and picks the steps from it.
 * Their order matters, because later steps read what earlier ones wrote: the endpoint step builds
 * on the model profiles and on the embedding provider. Texts are read through text_of, which
 * returns references into the document or to one shared empty string, so absent and wrongly typed
 * members need no branch of their own.
 */
#include "settings/migrations.hpp"

#include "base/utf8.hpp"

namespace korvane::settings {
namespace {

// Lives as long as the program, so the readers below can return a reference even when they find
// nothing.
const std::string kEmpty;

// A member counts as text only when it is a JSON string; anything else reads as empty.
const std::string& text_of(const json& object, const char* key) {
  if (!object.is_object()) return kEmpty;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return kEmpty;
  // The reference points into the object, so a caller must finish with it before changing that
  // object.
  return it->get_ref<const std::string&>();
}

// An empty list counts as missing, so migrate_legacy_profiles rebuilds it from the old single
// keys.
bool is_filled_list(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() && !it->empty();
}

// A model profile may be stored in object form or, like every record, in array form; either
// way its fields are read, so that no profile turns into an empty endpoint.
const std::string& profile_text(const json& profile, std::size_t position, const char* key) {
  if (profile.is_array()) {
    // An array that ends early reads as empty texts beyond its end.
    if (position < profile.size() && profile[position].is_string()) {
      return profile[position].get_ref<const std::string&>();
    }
    return kEmpty;
  }
  return text_of(profile, key);
}

// All seven parameters are texts, so a swapped pair still compiles; the order is that of
// AiEndpoint's members.
json endpoint(const std::string& id, const std::string& name, const std::string& provider,
              const std::string& base_url, const std::string& api_key,
              const std::string& auth_token, const std::string& model) {
  return json{{"id", id},           {"name", name},         {"provider", provider},
              {"base_url", base_url}, {"api_key", api_key}, {"auth_token", auth_token},
              {"model", model}};
}

json binding(const std::string& endpoint_id, const std::string& model) {
  return json{{"endpoint_id", endpoint_id}, {"model", model}};
}

// The engine treats every model profile whose provider is not exactly "azure" as Claude; its
// endpoint says so, or the save-time derivation (which keeps only "claude" and "azure"
// endpoints as model profiles) would drop the profile.
json endpoint_for_profile(const json& profile) {
  // An entry of another kind, such as a number, still takes its place in the list, as an endpoint
  // with every text empty.
  if (!profile.is_object() && !profile.is_array()) return endpoint("", "", "", "", "", "", "");
  // The positions are those of LlmProfile's members in declaration order, from 0 for id to 8 for
  // azure_api_key; reordering that record would break the reading of array forms.
  const std::string& id = profile_text(profile, 0, "id");
  const std::string& name = profile_text(profile, 1, "name");
  const std::string& model = profile_text(profile, 3, "model");
  if (profile_text(profile, 2, "provider") == "azure") {
    return endpoint(id, name, "azure", profile_text(profile, 7, "azure_endpoint"),
                    profile_text(profile, 8, "azure_api_key"), "", model);
  }
  return endpoint(id, name, "claude", profile_text(profile, 5, "anthropic_base_url"),
                  profile_text(profile, 4, "anthropic_api_key"),
                  profile_text(profile, 6, "anthropic_auth_token"), model);
}

}  // namespace

std::uint32_t document_schema_version(const json& document) {
  auto it = document.find("schema_version");
  if (it == document.end()) return 0;
  // The cast keeps the low 32 bits: 4294967299 reads as 3 and runs the steps for version 3.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // is_number_integer also holds for unsigned numbers, so the unsigned test has to come first;
  // past it, get as a signed value cannot overflow.
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
  }
  return 0;
}

void migrate_legacy_profiles(json& document, const DefaultsSource& source) {
  // An object with any member counts as an earlier installation, while {} gets no flag. The test
  // must precede the writes below, which would make {} look used.
  if (!document.empty() && !document.contains("onboarding_done")) {
    document["onboarding_done"] = true;
  }

  // A stored gbrain_url becomes the profile's URL. Only without one is the source asked for the
  // local URL, so the probe's cost arises in that case alone.
  if (!is_filled_list(document, "gbrain_profiles")) {
    const std::string& url = text_of(document, "gbrain_url");
    json profile = {{"id", "gbrain-default"},
                    {"name", url.empty() ? "Lokales Brain" : "Gbrain"},
                    {"url", url.empty() ? source.local_brain_stdio_url() : url},
                    {"token", text_of(document, "gbrain_token")}};
    document["gbrain_profiles"] = json::array({std::move(profile)});
    document["default_gbrain"] = "gbrain-default";
  }

  // Leaves default_profile alone too, since it may name an entry of the existing list.
  if (is_filled_list(document, "llm_profiles")) return;
  const std::string& claude_model = text_of(document, "claude_model");
  json profiles = json::array();
  profiles.push_back({{"id", "claude-default"},
                      {"name", "Claude"},
                      {"provider", "claude"},
                      {"model", claude_model.empty() ? "sonnet" : claude_model},
                      {"anthropic_api_key", text_of(document, "anthropic_api_key")},
                      {"anthropic_base_url", text_of(document, "anthropic_base_url")},
                      {"anthropic_auth_token", text_of(document, "anthropic_auth_token")}});
  const std::string& azure_endpoint = text_of(document, "azure_endpoint");
  const bool with_azure = !azure_endpoint.empty();
  if (with_azure) {
    profiles.push_back({{"id", "azure-default"},
                        {"name", "Azure AI Foundry"},
                        {"provider", "azure"},
                        {"model", text_of(document, "azure_model")},
                        {"azure_endpoint", azure_endpoint},
                        {"azure_api_key", text_of(document, "azure_api_key")}});
  }
  // Azure becomes the default only if its profile was built above: "ai_provider" "azure" with an
  // empty "azure_endpoint" gives "claude-default", so the default names an entry of the new list.
  const bool azure_default = with_azure && text_of(document, "ai_provider") == "azure";
  document["llm_profiles"] = std::move(profiles);
  document["default_profile"] = azure_default ? "azure-default" : "claude-default";
}

void migrate_embedding_provider(json& document) {
  const std::string source = utf8::trim(text_of(document, "local_embedding_model"));
  if (source.empty()) {
    // With "none", migrate_to_ai_endpoints later leaves the embeddings purpose unbound.
    document["embedding_provider"] = "none";
    return;
  }
  // Only the first colon separates: "azure-openai:text-embedding-3-large" gives provider "azure"
  // and model "text-embedding-3-large", and further colons stay in the model.
  const auto colon = source.find(':');
  if (colon == std::string::npos) {
    document["embedding_provider"] = "ollama";
    document["embedding_model"] = source;
    return;
  }
  const std::string prefix = utf8::trim(std::string_view(source).substr(0, colon));
  // With the colon at the very end, substr starts at the text's size, which is allowed and gives
  // an empty model; effective_embedding_model then takes the provider's default.
  const std::string model = utf8::trim(std::string_view(source).substr(colon + 1));
  std::string provider = "ollama";
  // "azure-openai" is the engine's name for the provider that the settings call "azure".
  if (prefix == "azure" || prefix == "azure-openai") {
    provider = "azure";
  } else if (prefix == "openai") {
    provider = "openai";
  }
  document["embedding_provider"] = provider;
  document["embedding_model"] = model;
}

std::optional<std::string> find_matching_endpoint(const json& endpoints,
                                                  const std::optional<std::string>& provider,
                                                  std::string_view base_url,
                                                  std::string_view api_key) {
  // Without this, two empty texts would match the first endpoint that has neither address nor key,
  // such as a Claude profile without credentials.
  if (base_url.empty() && api_key.empty()) return std::nullopt;
  for (const auto& candidate : endpoints) {
    if (text_of(candidate, "base_url") != base_url || text_of(candidate, "api_key") != api_key) {
      continue;
    }
    if (provider) {
      // The candidate is an object here: anything else reads as two empty texts and has failed the
      // test above. Looking the member up directly keeps a missing provider from equalling an
      // empty one, as it would through text_of.
      auto it = candidate.find("provider");
      if (it == candidate.end() || !it->is_string() || it->get_ref<const std::string&>() != *provider) {
        continue;
      }
    }
    return text_of(candidate, "id");
  }
  return std::nullopt;
}

void migrate_to_ai_endpoints(json& document) {
  json endpoints = json::array();
  if (auto it = document.find("llm_profiles"); it != document.end() && it->is_array()) {
    for (const auto& profile : *it) endpoints.push_back(endpoint_for_profile(profile));
  }

  const std::string& default_profile = text_of(document, "default_profile");
  std::string processing_model;
  // The first endpoint with the default id supplies the model; if none has it, the binding keeps
  // the id with an empty model.
  for (const auto& e : endpoints) {
    if (text_of(e, "id") == default_profile) {
      processing_model = text_of(e, "model");
      break;
    }
  }
  json processing = binding(default_profile, processing_model);

  json thinking;
  const std::string& synthesis = text_of(document, "synthesis_provider");
  const std::string& synthesis_model = text_of(document, "synthesis_model");
  if (synthesis.empty() || synthesis == "claude") {
    thinking = binding("", "");
  } else if (synthesis == "bundled") {
    thinking = binding("bundled", synthesis_model);
  } else {
    const std::string& url = text_of(document, "synthesis_endpoint");
    const std::string& key = text_of(document, "synthesis_api_key");
    // No provider is asked for, so any endpoint with the same address and key is reused, whatever
    // its kind.
    auto id = find_matching_endpoint(endpoints, std::nullopt, url, key);
    if (!id) {
      endpoints.push_back(
          endpoint("migrated-thinking", "Denken (migriert)", "openai", url, key, "", synthesis_model));
      id = "migrated-thinking";
    }
    // The purpose's own model goes into the binding, because a reused endpoint may name a
    // different one.
    thinking = binding(*id, synthesis_model);
  }

  json embeddings;
  const std::string& embedding = text_of(document, "embedding_provider");
  const std::string& embedding_model = text_of(document, "embedding_model");
  if (embedding.empty() || embedding == "none") {
    embeddings = binding("", "");
  } else if (embedding == "local") {
    embeddings = binding("local", embedding_model);
  } else {
    const std::string& url = text_of(document, "embedding_endpoint");
    const std::string& key = text_of(document, "embedding_api_key");
    // The list may already hold "migrated-thinking": an "openai" embedding provider with the same
    // address and key binds to it instead of adding a second endpoint. An "azure" one does not, as
    // the provider must match here.
    auto id = find_matching_endpoint(endpoints, embedding, url, key);
    if (!id) {
      endpoints.push_back(endpoint("migrated-embedding", "Embeddings (migriert)", embedding, url,
                                   key, "", embedding_model));
      id = "migrated-embedding";
    }
    embeddings = binding(*id, embedding_model);
  }

  json reranker;
  const std::string& reranking = text_of(document, "reranker_provider");
  if (reranking.empty() || reranking == "none") {
    reranker = binding("", "");
  } else if (reranking == "local") {
    reranker = binding("local", "");
  } else {
    const std::string& key = text_of(document, "reranker_api_key");
    // The address is given as empty, so only an endpoint without base_url can match; with an empty
    // key as well, the search finds nothing and a new endpoint is added.
    auto id = find_matching_endpoint(endpoints, reranking, "", key);
    if (!id) {
      endpoints.push_back(
          endpoint("migrated-reranker", "Reranker (migriert)", reranking, "", key, "", ""));
      id = "migrated-reranker";
    }
    // The model stays empty in each reranker case; reranker_model_spec derives a fixed name from
    // the provider alone.
    reranker = binding(*id, "");
  }

  // The texts read above refer into the document, so it changes only from here on.
  json transcription = binding("local", "");
  document["ai_endpoints"] = std::move(endpoints);
  document["scope_processing"] = std::move(processing);
  document["scope_thinking"] = std::move(thinking);
  document["scope_embeddings"] = std::move(embeddings);
  document["scope_reranker"] = std::move(reranker);
  document["scope_transcription"] = std::move(transcription);
}

void migrate_settings_document(json& document, const DefaultsSource& source) {
  if (!document.is_object()) return;
  // Steps accumulate: version 3 skips the profile lists but gets the watch folder, embedding
  // provider and endpoints, version 5 gets only the endpoints, and version 7 just the new number.
  const std::uint32_t version = document_schema_version(document);
  if (version <= 2) migrate_legacy_profiles(document, source);
  // Presence alone counts here, so an empty list of watch folders stays empty.
  if (version <= 3 && !document.contains("watch_folders")) {
    document["watch_folders"] =
        json::array({json{{"path", default_inbox_path(source)}, {"auto_push", false}}});
  }
  // Must run before the endpoint step, which reads "embedding_provider" and would otherwise leave
  // embeddings unbound.
  if (version <= 4 && !document.contains("embedding_provider")) migrate_embedding_provider(document);
  if (version <= 6 && !document.contains("ai_endpoints")) migrate_to_ai_endpoints(document);
  document["schema_version"] = kSchemaVersion;
}

}  // namespace korvane::settings
