#pragma once
/// What state the local GBrain is in: whether a runtime, the GBrain program and an initialised
/// configuration are there, which version answers and which stdio URL the local profile needs;
/// and what switching to the settings' embedding model would do to the stored brain.
///
/// Both only look: nothing is installed, written or cached. The status never fails (a failed
/// probe reads as false or null); the plan fails only when GBrain has no config.json yet. Both
/// block while their probes run (no time limit); safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/gbrain_config.hpp"
#include "runtime/onboarding.hpp"
#include "settings/settings.hpp"

namespace korvane::runtime {

struct LocalBrainStatus {
  bool bun = false;          ///< the runtime is a working current Bun
  bool gbrain = false;       ///< the GBrain program is a regular file
  bool initialized = false;  ///< config.json is a regular file
  std::optional<std::string> version;  ///< GBrain's trimmed `--version`; none when not asked or failed
  std::optional<LocalBrainRuntime> runtime;
  std::string stdio_url;

  /// {bun, gbrain, initialized, version, runtime (left out when none), stdio_url}.
  ordered_json to_json() const;
};

LocalBrainStatus local_brain_status(const Discovery& d);

enum class EmbeddingSwitch { Noop, Reembed, Reinit, Disable };
/// "noop", "reembed", "reinit", "disable".
const char* embedding_switch_name(EmbeddingSwitch mode);

/// What moving from the stored model and width to the new ones does: nothing, new vectors for
/// the same width, a rebuilt database, or no vectors at all. Models compare as exact bytes.
EmbeddingSwitch decide_embedding_switch(const EmbeddingConfig& current,
                                        const std::optional<std::string>& new_model,
                                        std::uint32_t new_dims);

struct EmbeddingPlan {
  std::optional<std::string> current_model;
  std::uint32_t current_dims = 0;
  std::optional<std::string> new_model;
  std::uint32_t new_dims = 0;
  EmbeddingSwitch mode = EmbeddingSwitch::Noop;

  /// True for a rebuild and for turning embeddings off.
  bool destructive() const;
  /// {current_model, current_dims, new_model, new_dims, mode, destructive}.
  ordered_json to_json() const;
};

/// The plan for the settings `load` gives, against GBrain's config.json. Fails with "Lokales
/// GBrain ist noch nicht initialisiert." when config.json is not a regular file; the settings are
/// then not loaded.
Result<EmbeddingPlan> embedding_plan(const Discovery& d,
                                     const std::function<settings::Settings()>& load);

}  // namespace korvane::runtime
