#pragma once
/// The environment every engine run gets from the settings: which knowledge base it talks to and
/// with which token, the credentials and servers for extraction, embeddings, thinking and
/// reranking, the Claude time-out, the facts-extraction switch and the system proxy.
///
/// An environment list is ordered (name, value) pairs that the caller sets on the child in list
/// order, after the engine command's own variables. Values taken from the settings are trimmed and
/// a pair whose value is then empty is left out; a name may occur twice and the later pair wins
/// (the thinking endpoint's OpenAI pairs over the embedding ones, the reranker's ZeroEntropy key
/// over the embedding one, a model profile's Anthropic pairs over the knowledge base's).
///
/// Only the older per-purpose AI fields are read, never the endpoints and bindings: callers that
/// edit those derive the older fields first (settings/legacy_sync.hpp). The model-server pairs go
/// only to a knowledge base reached through a locally started GBrain ("stdio:" URL); a remote one
/// gets its connection pairs, the time-out and the proxy pairs.
///
/// Pure functions of the caller's value, except that the proxy pairs come from the system (read
/// once per run) and the local thinking server's port is the program's; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings.hpp"

namespace korvane::settings {

using EnvList = std::vector<std::pair<std::string, std::string>>;

/// Appends (name, trimmed value) when the trimmed value is not empty.
void push_env_if_set(EnvList& env, std::string name, std::string_view value);

/// "http://127.0.0.1:8766/v1", the local embedding server.
std::string local_embedding_base_url();

/// The local thinking server of the synthesis provider "bundled", the speech server: port 8768
/// unless the end-to-end tests moved that server (audio/speech_server.hpp), before any run.
void set_local_thinking_port(std::uint16_t port);
/// "http://127.0.0.1:8768/v1", or the port set above.
std::string local_thinking_base_url();

/// The embedding pairs of the trimmed `embedding_provider`.
EnvList embedding_env(const Settings& settings);

/// `OPENAI_BASE_URL` for an OpenAI-compatible thinking endpoint: trailing "/" and anything from
/// "/chat/completions" on dropped; an Azure OpenAI or Azure AI Foundry address turned into its
/// ".../openai/v1" base. Empty when nothing is left.
std::string thinking_base_url(std::string_view synthesis_endpoint);

/// The knowledge-base profile an id stands for: the profile with that id, else the one named by
/// `default_gbrain`, else the first; none when there is no profile.
const GbrainProfile* select_gbrain_profile(const Settings& settings, std::string_view id);

/// Whether the profile is a local brain ("stdio:" URL, blanks around it allowed) whose program is
/// not there: the first word after "stdio:" names no executable file (searched on PATH when it
/// holds no "/"), or no word follows. Such a brain is not asked and counts as not installed; a
/// remote profile never counts as missing.
bool local_brain_missing(const GbrainProfile& profile);

/// The pairs for one knowledge-base profile: the profile with that id, else the one named by
/// `default_gbrain`, else the first; with no profile at all only the time-out and proxy pairs.
EnvList engine_env_for_profile(const Settings& settings, std::string_view profile_id);
/// The same with the proxy pairs given (the one above appends `platform::system_proxy_env()`).
EnvList engine_env_for_profile(const Settings& settings, std::string_view profile_id,
                               const EnvList& proxy_pairs);

/// The pairs of one model profile: Azure ("azure" exactly) or Claude (every other provider).
EnvList llm_profile_env(const LlmProfile& profile);

/// The model profile that processes a file: the first file-type rule listing the file's
/// lower-cased extension names it; without a rule, or when the named profile is gone, the one
/// named by `default_profile`, else the first. Null when there is no model profile.
const LlmProfile* llm_profile_for_file(const Settings& settings, const std::filesystem::path& file_path);

/// The pairs for pushing one file: the profile's pairs (a blank id means `default_gbrain`), the
/// file's model profile, then `GBRAIN_FACTS_EXTRACTION` when facts extraction is on.
EnvList engine_env_for_file(const Settings& settings, const std::filesystem::path& file_path,
                            std::string_view profile_id);
EnvList engine_env_for_file(const Settings& settings, const std::filesystem::path& file_path,
                            std::string_view profile_id, const EnvList& proxy_pairs);

}  // namespace korvane::settings
