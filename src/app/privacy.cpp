/*
 * Sums up the state of extraction, search and synthesis as one JSON object, and decides whether an
 * endpoint is on this machine. Search and synthesis provider names are trimmed before they are
 * compared, but go into the answer as stored. The endpoint test matters only for the "local"
 * synthesis provider; it parses the address and looks at the host alone.
 */
#include "app/privacy.hpp"

#include <algorithm>
#include <string>

#include <gio/gio.h>

#include "base/utf8.hpp"
#include "base/glib_holders.hpp"
#include "settings/engine_env.hpp"

namespace korvane::app {
namespace {

bool one_of(const std::string& value, std::initializer_list<const char*> choices) {
  return std::any_of(choices.begin(), choices.end(), [&](const char* c) { return value == c; });
}

}  // namespace

bool is_local_endpoint(std::string_view address) {
  std::string text = utf8::trim(utf8::decode_lossy(address));
  if (text.empty()) return false;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  GHeld<GUri, g_uri_unref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr));
  if (!uri) return false;
  std::string host = g_uri_get_host(uri.get()) != nullptr ? g_uri_get_host(uri.get()) : "";
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  // Only a numeric address yields an object here; a host name gives null without a lookup, so
  // "localhost.example" counts as not local.
  auto ip = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(host.c_str()));
  return ip && g_inet_address_get_is_loopback(ip.get());
}

ordered_json privacy_status(const settings::Settings& settings, const PrivacyProbes& probes) {
  const std::string synthesis = utf8::trim(settings.synthesis_provider);
  // The provider is compared first, so the probe is not run for others. An unset probe counts as
  // not running, since calling an empty std::function would throw.
  const bool transcribe_running =
      synthesis == "bundled" && probes.transcribe_running && probes.transcribe_running();
  const auto [embed_running, rerank_running] =
      probes.local_search_running ? probes.local_search_running() : std::pair{false, false};

  const auto* profile = settings::llm_profile_for_file(settings, {});
  const std::string default_provider =
      profile != nullptr && !utf8::trim(profile->provider).empty() ? profile->provider : "claude";

  const std::string embedding = utf8::trim(settings.embedding_provider);
  const std::string reranker = utf8::trim(settings.reranker_provider);
  // An empty name counts as local. "ollama" is in the embedding list only: set for both, it gives
  // true here and false for the reranker, hence "mixed".
  const bool embed_local = embedding.empty() || one_of(embedding, {"none", "local", "ollama"});
  const bool rerank_local = reranker.empty() || one_of(reranker, {"none", "local"});
  const char* search_state = embed_local && rerank_local   ? "local"
                             : embed_local || rerank_local ? "mixed"
                                                           : "cloud";

  // An empty or unlisted provider stays "cloud", and so does "local" with an endpoint on another
  // host.
  const char* synthesis_state = "cloud";
  if (synthesis == "bundled" ||
      (synthesis == "local" && is_local_endpoint(settings.synthesis_endpoint))) {
    synthesis_state = "local";
  }

  ordered_json extraction = ordered_json::object();
  extraction["default_provider"] = default_provider;
  ordered_json search = ordered_json::object();
  search["state"] = search_state;
  search["embedding_provider"] = settings.embedding_provider;
  search["reranker_provider"] = settings.reranker_provider;
  search["embed_running"] = embed_running;
  search["rerank_running"] = rerank_running;
  ordered_json synthesis_part = ordered_json::object();
  synthesis_part["state"] = synthesis_state;
  synthesis_part["provider"] = settings.synthesis_provider;
  synthesis_part["running"] = transcribe_running;

  ordered_json status = ordered_json::object();
  status["extraction"] = std::move(extraction);
  status["search"] = std::move(search);
  status["synthesis"] = std::move(synthesis_part);
  return status;
}

}  // namespace korvane::app
