#pragma once
/// The local GBrain's care: its health check and the choice of reranker and synthesis model,
/// copied from the saved settings into GBrain's own configuration.
///
/// The operations that change the local GBrain run one at a time: each takes one lock for its
/// whole run, so a second call waits for the running one and then decides afresh from the disk.
/// The health check only reads and takes no lock. Every call blocks its worker while GBrain runs,
/// without a time limit.

#include <functional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/onboarding.hpp"
#include "settings/settings.hpp"
#include "settings/storage.hpp"

namespace korvane::runtime {

/// Where the operations find the machine and the settings; the default is the running program.
struct LocalBrainSite {
  Discovery discovery = system_discovery();
  std::function<settings::Settings()> load_settings = [] { return settings::load_settings(); };
};

/// GBrain's report as it printed it.
Result<json> local_brain_doctor(const LocalBrainSite& site);
Result<std::string> set_reranker(const LocalBrainSite& site);
Result<std::string> set_synthesis_model(const LocalBrainSite& site);

}  // namespace korvane::runtime
