#pragma once
/// GBrain's command line: one builder per kind of run the program makes, each giving GBrain's
/// arguments and the environment pairs that run needs, and the finished command for a runtime.
///
/// A run's environment is PATH (`path_with_bun`, always set) followed by its pairs in order: the
/// embedding pairs of the settings where GBrain computes or stores vectors, and the proxy pairs
/// where it may reach the network. Configuration keys are a closed set; the OpenAI key is not
/// among them, since it reaches GBrain through its config.json and never through a command line
/// that every user of the machine can read. `serve` is never run here: the engine starts it
/// through the stdio URL. Pure functions, except `gbrain_run_command`, which probes through
/// `gbrain_command`; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/proxy.hpp"
#include "runtime/onboarding.hpp"
#include "settings/engine_env.hpp"
#include "settings/settings.hpp"

namespace korvane::runtime {

/// GBrain's arguments and the environment pairs after PATH.
struct GbrainArgs {
  std::vector<std::string> args;
  settings::EnvList env;
  bool operator==(const GbrainArgs&) const = default;
};

/// `init --pglite` with the settings' embedding model (and its dimensions when not 0), or
/// `--no-embedding` with embeddings off. Embedding and proxy pairs.
GbrainArgs gbrain_init(const settings::Settings& settings, const platform::ProxyPairs& proxy);
/// `init --pglite --force --no-embedding`: the database rebuilt without vectors.
GbrainArgs gbrain_init_without_embedding(const settings::Settings& settings);
/// `reinit-pglite --embedding-model spec --embedding-dimensions count --yes --no-sync`.
GbrainArgs gbrain_reinit_pglite(const settings::Settings& settings, const std::string& spec,
                                std::uint32_t dimensions);
/// `apply-migrations --yes`.
GbrainArgs gbrain_apply_migrations();
/// `embed --stale`: outdated vectors recomputed.
GbrainArgs gbrain_embed_stale(const settings::Settings& settings);
/// `doctor --json`.
GbrainArgs gbrain_doctor();
/// `--version`.
GbrainArgs gbrain_version();
/// `dream --json`, with `--dry-run` when asked.
GbrainArgs gbrain_dream(bool dry_run);

enum class GbrainConfigKey {
  HighTags,         ///< "emotional_weight.high_tags", a JSON list as one argument
  SpendPosture,     ///< "spend.posture"
  ModelsDefault,    ///< "models.default"
  ExpansionModel,   ///< "expansion_model"
  RerankerEnabled,  ///< "search.reranker.enabled", "true" or "false"
  RerankerModel,    ///< "search.reranker.model"
};
std::string_view gbrain_config_key_name(GbrainConfigKey key);

/// `config set key value`.
GbrainArgs gbrain_config_set(GbrainConfigKey key, std::string value);
/// `config unset key`.
GbrainArgs gbrain_config_unset(GbrainConfigKey key);

/// The GBrain command of `probe` with `run`'s arguments appended, PATH set to `path_value` and
/// then `run`'s pairs; the error of `gbrain_command` when it cannot be built.
Result<platform::Command> gbrain_run_command(const Discovery& d, const RuntimeProbe& probe,
                                             const std::string& path_value, const GbrainArgs& run);

}  // namespace korvane::runtime
