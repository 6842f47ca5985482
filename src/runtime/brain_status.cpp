/*
 * Answers two questions about the local GBrain by looking at its files and running probes: what is
 * there, and what a change of embedding model would mean. `local_brain_status` probes the runtime
 * once and derives the remaining answers from it. `embedding_plan` reads GBrain's config and the
 * settings, lets `decide_embedding_switch` compare the two, and returns both sides with the
 * verdict. The `to_json` methods turn the results into objects with a fixed key order.
 */
#include "runtime/brain_status.hpp"

#include "base/utf8.hpp"
#include "platform/process.hpp"
#include "runtime/gbrain_cli.hpp"
#include "settings/model_specs.hpp"

namespace korvane::runtime {
namespace {

// The `error_code` overload turns a missing or unreadable path into false instead of an exception.
bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// No command, a failed start and an unsuccessful exit all give none, so the caller cannot tell
// them apart. The output is decoded lossily so that invalid UTF-8 still becomes text that JSON can
// carry.
std::optional<std::string> gbrain_version_text(const Discovery& d, const RuntimeProbe& probe,
                                               const std::string& path_value) {
  auto command = gbrain_run_command(d, probe, path_value, gbrain_version());
  if (!command) return std::nullopt;
  auto ran = platform::run(std::move(*command));
  if (!ran || !ran->status.success()) return std::nullopt;
  return utf8::trim(utf8::decode_lossy(ran->out));
}

}  // namespace

ordered_json LocalBrainStatus::to_json() const {
  ordered_json out = ordered_json::object();
  out["bun"] = bun;
  out["gbrain"] = gbrain;
  out["initialized"] = initialized;
  out["version"] = version ? ordered_json(*version) : ordered_json(nullptr);
  if (runtime) out["runtime"] = runtime_name(*runtime);
  out["stdio_url"] = stdio_url;
  return out;
}

LocalBrainStatus local_brain_status(const Discovery& d) {
  LocalBrainStatus status;
  // One probe serves the PATH, the program path, the version and the URL, so they all describe the
  // same runtime.
  const RuntimeProbe probe = probe_bun_runtime(d);
  const std::string path_value = path_with_bun(d, probe);
  const std::string program = gbrain_executable_path_for(d, probe);
  status.gbrain = regular_file(program);
  // Asking for the version starts a process, so it is skipped when the program file is not there.
  if (status.gbrain) status.version = gbrain_version_text(d, probe, path_value);
  status.initialized = regular_file(gbrain_config_path(d));
  status.stdio_url = gbrain_stdio_url(d, probe, program);
  // Comparing an empty optional with a value gives false, so no runtime also reads as no Bun.
  status.bun = probe.runtime == LocalBrainRuntime::Bun;
  status.runtime = probe.runtime;
  return status;
}

const char* embedding_switch_name(EmbeddingSwitch mode) {
  switch (mode) {
    case EmbeddingSwitch::Noop: return "noop";
    case EmbeddingSwitch::Reembed: return "reembed";
    case EmbeddingSwitch::Reinit: return "reinit";
    case EmbeddingSwitch::Disable: return "disable";
  }
  return "noop";
}

// With a stored model "a" at 768: "a" at 768 is Noop, "a" at 1024 is Reinit, "b" at 768 is
// Reembed, "b" at 1024 is Reinit, and no new model is Disable.
EmbeddingSwitch decide_embedding_switch(const EmbeddingConfig& current,
                                        const std::optional<std::string>& new_model,
                                        std::uint32_t new_dims) {
  if (!new_model) return current.model ? EmbeddingSwitch::Disable : EmbeddingSwitch::Noop;
  if (!current.model) return EmbeddingSwitch::Reinit;
  const bool same_dims = current.dimensions == new_dims;
  if (*current.model == *new_model) return same_dims ? EmbeddingSwitch::Noop : EmbeddingSwitch::Reinit;
  // Two widths of 0 compare equal but name no real width, so a change of model then rebuilds
  // instead of reusing the stored width.
  return same_dims && new_dims != 0 ? EmbeddingSwitch::Reembed : EmbeddingSwitch::Reinit;
}

// Reembed is not counted, since it keeps the database and its width.
bool EmbeddingPlan::destructive() const {
  return mode == EmbeddingSwitch::Reinit || mode == EmbeddingSwitch::Disable;
}

ordered_json EmbeddingPlan::to_json() const {
  ordered_json out = ordered_json::object();
  out["current_model"] = current_model ? ordered_json(*current_model) : ordered_json(nullptr);
  out["current_dims"] = current_dims;
  out["new_model"] = new_model ? ordered_json(*new_model) : ordered_json(nullptr);
  out["new_dims"] = new_dims;
  out["mode"] = embedding_switch_name(mode);
  out["destructive"] = destructive();
  return out;
}

Result<EmbeddingPlan> embedding_plan(const Discovery& d,
                                     const std::function<settings::Settings()>& load) {
  const std::filesystem::path config = gbrain_config_path(d);
  if (!regular_file(config)) return fail("Lokales GBrain ist noch nicht initialisiert.");
  const settings::Settings settings = load();
  const EmbeddingConfig current = read_gbrain_embedding_config(config);
  EmbeddingPlan plan;
  plan.current_model = current.model;
  plan.current_dims = current.dimensions;
  plan.new_model = settings::embedding_model_spec(settings);
  plan.new_dims = settings::effective_embedding_dimensions(settings);
  plan.mode = decide_embedding_switch(current, plan.new_model, plan.new_dims);
  return plan;
}

}  // namespace korvane::runtime
