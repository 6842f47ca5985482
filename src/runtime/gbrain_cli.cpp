/*
 * Builds the argument lists and environment pairs for GBrain runs as plain data, without starting
 * anything. The builders return a GbrainArgs; gbrain_run_command then joins one with the command
 * that gbrain_command finds for the probed runtime. Keeping the two apart lets a run be compared
 * or inspected before a runtime is known.
 */
#include "runtime/gbrain_cli.hpp"

#include "settings/model_specs.hpp"

namespace korvane::runtime {

GbrainArgs gbrain_init(const settings::Settings& settings, const platform::ProxyPairs& proxy) {
  GbrainArgs run{{"init", "--pglite"}, settings::embedding_env(settings)};
  if (auto spec = settings::embedding_model_spec(settings)) {
    run.args.insert(run.args.end(), {"--embedding-model", *spec});
    // A count of 0 means no dimension is stated, so the flag is left out altogether; 768 would add
    // "--embedding-dimensions" and "768" as two arguments.
    if (const auto count = settings::effective_embedding_dimensions(settings); count != 0) {
      run.args.insert(run.args.end(), {"--embedding-dimensions", std::to_string(count)});
    }
  } else {
    run.args.emplace_back("--no-embedding");
  }
  run.env.insert(run.env.end(), proxy.begin(), proxy.end());
  return run;
}

GbrainArgs gbrain_init_without_embedding(const settings::Settings& settings) {
  return {{"init", "--pglite", "--force", "--no-embedding"}, settings::embedding_env(settings)};
}

// Model and count come from the caller, but the environment pairs come from `settings`, so the
// caller has to keep them in step. Unlike in gbrain_init, the count is passed on whatever its
// value.
GbrainArgs gbrain_reinit_pglite(const settings::Settings& settings, const std::string& spec,
                                std::uint32_t dimensions) {
  return {{"reinit-pglite", "--embedding-model", spec, "--embedding-dimensions",
           std::to_string(dimensions), "--yes", "--no-sync"},
          settings::embedding_env(settings)};
}

GbrainArgs gbrain_apply_migrations() { return {{"apply-migrations", "--yes"}, {}}; }

GbrainArgs gbrain_embed_stale(const settings::Settings& settings) {
  return {{"embed", "--stale"}, settings::embedding_env(settings)};
}

GbrainArgs gbrain_doctor() { return {{"doctor", "--json"}, {}}; }

GbrainArgs gbrain_version() { return {{"--version"}, {}}; }

GbrainArgs gbrain_dream(bool dry_run) {
  GbrainArgs run{{"dream", "--json"}, {}};
  if (dry_run) run.args.emplace_back("--dry-run");
  return run;
}

std::string_view gbrain_config_key_name(GbrainConfigKey key) {
  switch (key) {
    case GbrainConfigKey::HighTags: return "emotional_weight.high_tags";
    case GbrainConfigKey::SpendPosture: return "spend.posture";
    case GbrainConfigKey::ModelsDefault: return "models.default";
    case GbrainConfigKey::ExpansionModel: return "expansion_model";
    case GbrainConfigKey::RerankerEnabled: return "search.reranker.enabled";
    case GbrainConfigKey::RerankerModel: return "search.reranker.model";
  }
  return "";
}

// The value stays a single element of the argument list, so a JSON list with spaces or quotes
// needs no escaping here.
GbrainArgs gbrain_config_set(GbrainConfigKey key, std::string value) {
  return {{"config", "set", std::string(gbrain_config_key_name(key)), std::move(value)}, {}};
}

GbrainArgs gbrain_config_unset(GbrainConfigKey key) {
  return {{"config", "unset", std::string(gbrain_config_key_name(key))}, {}};
}

Result<platform::Command> gbrain_run_command(const Discovery& d, const RuntimeProbe& probe,
                                             const std::string& path_value, const GbrainArgs& run) {
  auto command = gbrain_command(d, probe);
  if (!command) return command;
  // Appended at the end, because gbrain_command may already have placed arguments of its own that
  // must come before GBrain's.
  command->args.insert(command->args.end(), run.args.begin(), run.args.end());
  command->env.set("PATH", path_value);
  command->env.set_all(run.env);
  return command;
}

}  // namespace korvane::runtime
