#include "runtime/local_brain.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/utf8.hpp"
#include "runtime/gbrain_cli.hpp"
#include "runtime/labeled_command.hpp"
#include "settings/model_specs.hpp"

namespace korvane::runtime {

namespace {

namespace fs = std::filesystem;
using settings::Settings;

constexpr const char* kNotInstalled = "Lokales GBrain ist nicht installiert -- zuerst einrichten.";

std::mutex& operation_lock() {
  static std::mutex lock;
  return lock;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string trimmed(const std::string& text) { return utf8::trim(text); }

// A GBrain run of `run` through the labeled runner.
Status run_gbrain(const LocalBrainSite& site, const RuntimeProbe& probe, const std::string& path,
                  const GbrainArgs& run, const std::string& label) {
  auto command = gbrain_run_command(site.discovery, probe, path, run);
  if (!command) return fail(command.error());
  return run_labeled_command(std::move(*command), label);
}

}  // namespace

Result<json> local_brain_doctor(const LocalBrainSite& site) {
  const Discovery& d = site.discovery;
  if (!is_regular_file(gbrain_executable_path(d))) return fail("Lokales GBrain ist nicht installiert.");
  const RuntimeProbe probe = probe_bun_runtime(d);
  auto command = gbrain_run_command(d, probe, path_with_bun(d, probe), gbrain_doctor());
  if (!command) return fail(command.error());
  command->out = platform::Stdio::Pipe;
  command->err = platform::Stdio::Pipe;
  auto output = platform::run(std::move(*command));
  if (!output) return fail("Diagnose nicht startbar: " + output.error());
  const std::string out = utf8::trim(utf8::decode_lossy(output->out));
  if (auto report = parse_json(out)) return std::move(report).value();
  return fail("Diagnose fehlgeschlagen: " +
              utf8::cut_chars(utf8::trim(utf8::decode_lossy(output->err)), 200));
}

Result<std::string> set_reranker(const LocalBrainSite& site) {
  std::lock_guard<std::mutex> one_at_a_time(operation_lock());
  const Discovery& d = site.discovery;
  if (!is_regular_file(gbrain_executable_path(d))) return fail(kNotInstalled);
  const RuntimeProbe probe = probe_bun_runtime(d);
  const std::string path = path_with_bun(d, probe);
  const Settings settings = site.load_settings();
  const std::optional<std::string> spec = settings::reranker_model_spec(settings);
  // The same runs as apply_reranker_config, but a failed run is the answer.
  if (!spec) {
    if (auto done = run_gbrain(site, probe, path, gbrain_config_set(GbrainConfigKey::RerankerEnabled, "false"),
                               "Reranker an/aus");
        !done) {
      return fail(done.error());
    }
    return std::string("Reranker aus");
  }
  if (auto done = run_gbrain(site, probe, path, gbrain_config_set(GbrainConfigKey::RerankerEnabled, "true"),
                             "Reranker an/aus");
      !done) {
    return fail(done.error());
  }
  if (auto done = run_gbrain(site, probe, path, gbrain_config_set(GbrainConfigKey::RerankerModel, *spec),
                             "Reranker-Modell");
      !done) {
    return fail(done.error());
  }
  return "Reranker aktiv: " + *spec;
}

Result<std::string> set_synthesis_model(const LocalBrainSite& site) {
  std::lock_guard<std::mutex> one_at_a_time(operation_lock());
  const Discovery& d = site.discovery;
  if (!is_regular_file(gbrain_executable_path(d))) return fail(kNotInstalled);
  const RuntimeProbe probe = probe_bun_runtime(d);
  const std::string path = path_with_bun(d, probe);
  const Settings settings = site.load_settings();
  const bool on_device = trimmed(settings.synthesis_provider) == "bundled";
  const std::optional<std::string> spec = settings::thinking_model_spec(settings);
  if (!spec) {
    auto first = gbrain_run_command(d, probe, path, gbrain_config_unset(GbrainConfigKey::ModelsDefault));
    if (!first) return fail(first.error());
    (void)run_labeled_command(std::move(*first), "Synthese-Modell zuruecksetzen");
    auto second = gbrain_run_command(d, probe, path, gbrain_config_unset(GbrainConfigKey::ExpansionModel));
    if (!second) return fail(second.error());
    (void)run_labeled_command(std::move(*second), "Expansions-Modell zuruecksetzen");
    return std::string("Synthese nutzt wieder das Standardmodell (Claude)");
  }
  if (auto done = run_gbrain(site, probe, path, gbrain_config_set(GbrainConfigKey::ModelsDefault, *spec),
                             "Synthese-Modell");
      !done) {
    return fail(done.error());
  }
  auto expansion = gbrain_run_command(
      d, probe, path,
      on_device ? gbrain_config_set(GbrainConfigKey::ExpansionModel, *spec)
                : gbrain_config_unset(GbrainConfigKey::ExpansionModel));
  if (!expansion) return fail(expansion.error());
  (void)run_labeled_command(std::move(*expansion), "Expansions-Modell");
  return "Synthese laeuft ueber " + *spec;
}

}  // namespace korvane::runtime
