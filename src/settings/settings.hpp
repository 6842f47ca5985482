#pragma once
/// The settings record and its defaults.
///
/// `Settings` is the whole user configuration, one plain value that callers copy freely; its
/// members are declared in the key order of `settings.json`, which the writer keeps. The nested
/// records (profiles, endpoints, bindings, rules, folders, templates, reports) follow the same rule.
///
/// A default-constructed `Settings` holds every default that costs nothing. Two defaults depend on
/// the machine and are filled only by `default_settings`: the local knowledge-base profile, whose
/// stdio URL comes from probing the local runtime (child processes), and the inbox watch folder
/// below the home folder. Where they come from is a `DefaultsSource`, so tests can fix both.
///
/// Nothing here reads or writes `settings.json`; everything works on the caller's values and may
/// run on any thread. The probes of the default source block the calling thread while they run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvane::settings {

/// One knowledge base the engine can reach ("stdio:" command line of a local GBrain, or a URL).
struct GbrainProfile {
  std::string id;
  std::string name;
  std::string url;
  std::string token;
  std::string anthropic_api_key;
  std::string auth_mode;
  std::string oauth_client_id;
  std::string oauth_client_secret_ref;
  std::string oauth_token_endpoint;
  bool allow_self_signed = false;
  bool operator==(const GbrainProfile&) const = default;
};

/// One language-model profile for processing pushed documents.
struct LlmProfile {
  std::string id;
  std::string name;
  std::string provider;
  std::string model;
  std::string anthropic_api_key;
  std::string anthropic_base_url;
  std::string anthropic_auth_token;
  std::string azure_endpoint;
  std::string azure_api_key;
  bool operator==(const LlmProfile&) const = default;
};

/// Sends files of some extensions (one text, separated by spaces, commas or semicolons) to a
/// model profile.
struct FiletypeRule {
  std::string suffixes;
  std::string profile;
  bool operator==(const FiletypeRule&) const = default;
};

struct WatchFolder {
  std::string path;
  bool auto_push = false;
  std::string gbrain_profile;
  bool operator==(const WatchFolder&) const = default;
};

struct QuestionTemplate {
  std::string label;
  std::string question;
  bool operator==(const QuestionTemplate&) const = default;
};

struct DraftTemplate {
  std::string id;
  std::string label;
  std::string body;
  bool operator==(const DraftTemplate&) const = default;
};

struct ScheduledReport {
  std::string id;
  std::string label;
  std::string question;
  std::string frequency;
  std::uint8_t weekday = 0;
  std::uint8_t hour = 0;
  bool enabled = false;
  std::string webhook_url;
  std::string kind;
  bool operator==(const ScheduledReport&) const = default;
};

/// One configured AI service that the scope bindings name.
struct AiEndpoint {
  std::string id;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::string auth_token;
  std::string model;
  bool operator==(const AiEndpoint&) const = default;
};

/// Which service serves one purpose: an endpoint id, the empty text (nothing bound), or one of
/// the pseudo ids "bundled" and "local" for the program's own model servers.
struct ScopeBinding {
  std::string endpoint_id;
  std::string model;
  bool operator==(const ScopeBinding&) const = default;
};

LlmProfile default_llm_profile();

/// The version of the settings document this program reads and writes.
inline constexpr std::uint32_t kSchemaVersion = 8;

struct Settings {
  std::uint32_t schema_version = kSchemaVersion;
  std::vector<GbrainProfile> gbrain_profiles;  ///< default_settings: the local profile
  std::string default_gbrain = "gbrain-default";
  std::vector<LlmProfile> llm_profiles = {default_llm_profile()};
  std::string default_profile = "claude-default";
  std::vector<FiletypeRule> filetype_rules;
  std::uint32_t claude_timeout = 600;
  bool auto_push_enabled = true;
  std::uint32_t auto_push_seconds = 60;
  bool onboarding_done = false;
  std::string language = "system";
  std::vector<WatchFolder> watch_folders;  ///< default_settings: the inbox below home
  std::vector<QuestionTemplate> question_templates;
  std::vector<DraftTemplate> draft_templates;
  bool dream_cycle_enabled = false;
  bool digest_enabled = false;
  bool anomalies_enabled = true;
  std::string digest_frequency = "weekly";
  bool digest_include_contradictions = true;
  bool digest_include_followups = true;
  std::string digest_webhook_url;
  std::string local_embedding_model;
  std::string embedding_provider;
  std::string embedding_model;
  std::string embedding_api_key;
  std::string embedding_endpoint;
  std::string embedding_deployment;
  std::uint32_t embedding_dimensions = 0;
  bool mcp_http_enabled = true;
  std::uint16_t mcp_http_port = 8765;
  bool mcp_http_auth_enabled = false;
  std::string mcp_http_token;
  std::string mcp_http_token_label;
  std::string mcp_http_bind_mode = "localhost";
  std::string mcp_http_bind_address;
  bool context_chip_enabled = false;
  std::string context_chip_shortcut = "ctrl+alt+c";
  bool mcp_context_tool_enabled = false;
  bool context_agent_enabled = false;
  std::uint32_t context_agent_interval = 3;
  std::vector<std::string> context_agent_blacklist = {
      "com.1password.1password", "com.agilebits.onepassword7", "com.bitwarden.desktop",
      "org.keepassxc.keepassxc", "com.apple.Passwords",        "com.apple.keychainaccess"};
  std::string synthesis_provider;
  std::string synthesis_model;
  std::string synthesis_api_key;
  std::string synthesis_endpoint;
  std::string reranker_provider;
  std::string reranker_api_key;
  std::string reranker_url;
  bool facts_extraction_enabled = false;
  bool local_search_offer_dismissed = false;
  std::vector<ScheduledReport> scheduled_reports;
  std::vector<AiEndpoint> ai_endpoints;
  ScopeBinding scope_processing;
  ScopeBinding scope_thinking;
  ScopeBinding scope_embeddings;
  ScopeBinding scope_reranker;
  ScopeBinding scope_transcription = {"local", ""};
  bool operator==(const Settings&) const = default;
};

/// Where the machine-dependent defaults come from.
struct DefaultsSource {
  /// The stdio URL of the local GBrain; the system's source probes the runtime (child processes).
  std::function<std::string()> local_brain_stdio_url;
  /// The user's home folder.
  std::function<std::filesystem::path()> home_dir;
};

/// The real machine: `local_brain_stdio_url()` and `platform::home_dir()`.
const DefaultsSource& system_defaults_source();

/// The stdio URL of the local GBrain, probed afresh on every call (starts child processes)
/// through the probe handed to `set_local_brain_probe` (settings/prefetch.hpp).
std::string local_brain_stdio_url();

/// The local knowledge-base profile "gbrain-default" with the current stdio URL.
GbrainProfile default_gbrain_profile(const DefaultsSource& source = system_defaults_source());

/// The inbox folder: the home folder as text followed by "/Korvane Inbox", whatever the
/// platform's separator.
std::string default_inbox_path(const DefaultsSource& source = system_defaults_source());

/// Every default of the record, the local profile and the inbox folder included.
Settings default_settings(const DefaultsSource& source = system_defaults_source());

/// Brings the stdio URL of the default local profile up to date: the first profile whose id is
/// `default_gbrain`, is "gbrain-default" and whose url begins with "stdio:" gets the current URL.
void refresh_default_gbrain_url(Settings& settings,
                                const DefaultsSource& source = system_defaults_source());

}  // namespace korvane::settings
