#pragma once
/// The privacy status: for extraction, search and synthesis, whether the user's data stays on
/// this machine ("local"), goes to outside services ("cloud") or both ("mixed", search only),
/// which providers are set and whether the local model servers answer.
///
/// Computed afresh on every call from the settings and the live probes of the local servers;
/// nothing is stored. The probes block for up to a few seconds each, so call it from a worker
/// thread.

#include <functional>
#include <string_view>

#include "base/json.hpp"
#include "settings/settings.hpp"

namespace korvane::app {

/// What the status asks of the local servers.
struct PrivacyProbes {
  /// Whether the speech server answers (asked only for the "bundled" synthesis provider).
  std::function<bool()> transcribe_running;
  /// Whether the embedding and the reranker servers answer.
  std::function<std::pair<bool, bool>()> local_search_running;
};

/// {"extraction":{"default_provider"}, "search":{"state","embedding_provider",
/// "reranker_provider","embed_running","rerank_running"}, "synthesis":{"state","provider",
/// "running"}}, providers as stored. Never fails.
ordered_json privacy_status(const settings::Settings& settings, const PrivacyProbes& probes);

/// Whether an endpoint address names this machine: its parsed host is "localhost" or a loopback
/// address (127.0.0.0/8, ::1). An address without a scheme is read as "http://" + address. Text
/// that merely contains such a name elsewhere (a path, a query, a user name, a longer host name)
/// does not count.
bool is_local_endpoint(std::string_view address);

}  // namespace korvane::app
