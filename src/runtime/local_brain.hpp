#pragma once
/// The local GBrain's set-up and care: the installation (runtime, GBrain from its pinned source,
/// initialisation, migrations, keys, defaults, the local profile's URL), the update, the health
/// check, and the embedding, reranker and synthesis models copied from the saved settings into
/// GBrain's own configuration.
///
/// The operations that change the local GBrain run one at a time: each takes one lock for its
/// whole run, so a second call waits for the running one and then decides afresh from the disk.
/// The health check only reads and takes no lock. Every call blocks its worker while GBrain runs,
/// without a time limit; the installation's progress events go out from that worker.

#include <functional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/proxy.hpp"
#include "platform/shell.hpp"
#include "runtime/bun_install.hpp"
#include "runtime/onboarding.hpp"
#include "settings/settings.hpp"
#include "settings/storage.hpp"

namespace korvane::runtime {

/// Where the operations find the machine and the settings; the default is the running program.
struct LocalBrainSite {
  Discovery discovery = system_discovery();
  std::function<settings::Settings()> load_settings = [] { return settings::load_settings(); };
  /// The locked read-change-save of the settings document.
  std::function<Status(const std::function<void(settings::Settings&)>&)> change_settings =
      [](const std::function<void(settings::Settings&)>& change) { return settings::change_settings(change); };
  std::function<platform::ProxyPairs()> proxy = [] { return platform::system_proxy_env(); };
  BunSources bun_sources;
};

/// Where GBrain is installed from: a git specifier pinned to one commit.
extern const char* const kGbrainSource;

/// Sets up the local GBrain, skipping every step whose result is already there, and answers
/// "Lokales GBrain eingerichtet ({version})", with a warning appended when the keys could not be
/// written into config.json or the settings could not be saved. Sends
/// "install-local-brain-progress" events through `shell`. The settings are changed by the
/// locked read-change-save: only the local profile's URL, so what the user saved meanwhile stays.
Result<std::string> install_local_brain(platform::Shell& shell, const LocalBrainSite& site);
/// Installs GBrain again from its source and applies its migrations: "GBrain aktualisiert: {old}
/// -> {new}" or "GBrain ist aktuell ({new})".
Result<std::string> update_local_brain(const LocalBrainSite& site);
/// Applies the settings' embedding model to the local GBrain as `embedding_plan` decides it;
/// turning embeddings off and rebuilding both keep the database's backup.
Result<std::string> set_embedding_model(const LocalBrainSite& site);

/// GBrain's report as it printed it (its text, held by `serialized_json`).
Result<ordered_json> local_brain_doctor(const LocalBrainSite& site);
Result<std::string> set_reranker(const LocalBrainSite& site);
Result<std::string> set_synthesis_model(const LocalBrainSite& site);

}  // namespace korvane::runtime
