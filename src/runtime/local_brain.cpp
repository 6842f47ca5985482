/*
 * Sets up and maintains a local GBrain by running its command line program and editing its
 * config.json. Operations share one pattern: look at the disk, probe which runtime works, derive
 * the PATH from that probe, then run GBrain commands built from both. The saved settings are the
 * source, and GBrain's configuration receives the model choices and keys copied from them.
 * Operations that change something hold one common lock from start to end; the health check runs
 * without it.
 */
#include "runtime/local_brain.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"
#include "runtime/brain_status.hpp"
#include "runtime/gbrain_cli.hpp"
#include "runtime/gbrain_config.hpp"
#include "runtime/install_progress.hpp"
#include "runtime/labeled_command.hpp"
#include "settings/model_specs.hpp"

#ifndef KORVANE_GBRAIN_PACKAGE
#define KORVANE_GBRAIN_PACKAGE "git+https://github.com/gbrain/gbrain.git"
#endif
#ifndef KORVANE_GBRAIN_COMMIT
#define KORVANE_GBRAIN_COMMIT "0000000000000000000000000000000000000000"
#endif

namespace korvane::runtime {

// Adjacent string literals are joined at compile time into "<package>#<commit>", so a build that
// defines either macro itself has to supply it as a quoted literal.
const char* const kGbrainSource = KORVANE_GBRAIN_PACKAGE "#" KORVANE_GBRAIN_COMMIT;

namespace {

namespace fs = std::filesystem;
using settings::Settings;

constexpr const char* kNotInstalled = "Lokales GBrain ist nicht installiert -- zuerst einrichten.";
constexpr const char* kNotInitialized =
    "Lokales GBrain ist noch nicht initialisiert -- bitte zuerst einrichten.";
// JSON text handed over as a single configuration value; the raw string spares escaping its
// quotes.
constexpr const char* kHighTags = R"(["prioritaet","wichtig","entscheidung","deadline","dringend"])";

// Shared by the installation, the update and the three model setters. The mutex is not recursive,
// so none of them may call another while holding it.
std::mutex& operation_lock() {
  static std::mutex lock;
  return lock;
}

// An empty path gives false without touching the disk, and the error_code overload turns an
// unreadable path into false where the plain one would throw.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string trimmed(const std::string& text) { return utf8::trim(text); }

// A GBrain run of `run` through the labeled runner.
Status run_gbrain(const LocalBrainSite& site, const RuntimeProbe& probe, const std::string& path,
                  const GbrainArgs& run, const std::string& label) {
  // A command that cannot be built is reported like a failed run, so callers have one error to
  // handle.
  auto command = gbrain_run_command(site.discovery, probe, path, run);
  if (!command) return fail(command.error());
  return run_labeled_command(std::move(*command), label);
}

// Whether the runtime asks for the legacy Bun, and this processor can run it.
bool legacy_runtime(const Discovery& d, const RuntimeProbe& probe) {
  const bool asks = probe.runtime == LocalBrainRuntime::BunCrashed || probe.runtime == LocalBrainRuntime::Node;
  return asks && legacy_bun_applies(d.machine);
}

// GBrain installed (again) from its pinned source, through Bun or npm as the runtime asks.
Status install_gbrain(const Discovery& d, const RuntimeProbe& probe, const std::string& path,
                      const platform::ProxyPairs& proxy, const std::string& label) {
  platform::Command command;
  command.program = gbrain_install_program(d, probe);
  command.args = gbrain_install_command(d, probe).args;
  // The pinned source goes last, after the arguments that suit the chosen installer.
  command.args.emplace_back(kGbrainSource);
  // The same PATH that the later GBrain runs use, so the installer finds the runtime the probe
  // settled on.
  command.env.set("PATH", path);
  command.env.set_all(proxy);
  return run_labeled_command(std::move(command), label);
}

// An unknown version becomes empty text, not an error, so a missing version never fails an
// operation that otherwise worked.
std::string version_now(const Discovery& d) { return local_brain_status(d).version.value_or(""); }

// The API keys GBrain needs, into its config.json.
Status write_keys(const fs::path& config, const Settings& settings) {
  // A key that is blank after trimming stays unset here, and the edit below then leaves that
  // member of config.json as it is. Clearing a key in the settings therefore does not delete it
  // from the file.
  std::optional<std::string> openai;
  if (trimmed(settings.embedding_provider) == "openai") {
    if (std::string key = trimmed(settings.embedding_api_key); !key.empty()) openai = std::move(key);
  }
  std::optional<std::string> anthropic;
  for (const auto& profile : settings.llm_profiles) {
    // Only the default profile's key counts. The search ends at the first matching profile even if
    // its key is blank, so no other profile's key is used instead.
    if (profile.id != settings.default_profile) continue;
    if (std::string key = trimmed(profile.anthropic_api_key); !key.empty()) anthropic = std::move(key);
    break;
  }
  return edit_gbrain_config_json(config, [&](json& object) {
    if (openai) object["openai_api_key"] = *openai;
    if (anthropic) object["anthropic_api_key"] = *anthropic;
  });
}

// ".gbrain/brain.pglite" copied to "brain.pglite.bak" (the older backup rotated first), so a
// rebuild without vectors keeps the brain it replaces.
Status back_up_database(const Discovery& d) {
  const fs::path folder = fs::path(user_profile_dir(d)) / ".gbrain";
  const fs::path database = folder / "brain.pglite";
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link still counts as a database. With
  // nothing there, there is nothing to lose, and the answer is success.
  if (!fs::exists(fs::symlink_status(database, ec))) return {};
  // Has to come before the removal below, which would otherwise delete the older backup instead of
  // letting it be rotated.
  rotate_pglite_backup(d);
  const fs::path backup = folder / "brain.pglite.bak";
  (void)platform::remove_tree(backup);
  // The copy takes folders with their contents and keeps links as links.
  fs::copy(database, backup, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    (void)platform::remove_tree(backup);
    // The partial copy is gone by now, so "brain.pglite.bak" never stands for an incomplete
    // backup. The error stops the caller before it replaces the database.
    return fail("Sicherung von brain.pglite fehlgeschlagen: " + platform::os_error_text(ec));
  }
  return {};
}

}  // namespace

// Works through runtime, GBrain, initialisation, migrations and configuration in that order, since
// each stage needs the one before it. The first three are skipped by looking at the disk, so a run
// after an interrupted one continues at the missing piece; migrations and configuration run each
// time.
Result<std::string> install_local_brain(platform::Shell& shell, const LocalBrainSite& site) {
  std::lock_guard<std::mutex> one_at_a_time(operation_lock());
  const Discovery& d = site.discovery;
  const auto emit = [&](const char* phase, std::uint8_t pct, const char* note) {
    emit_install_progress(shell, phase, pct, note);
  };
  // The probe and the PATH belong together: whoever renews the probe has to derive the PATH again.
  RuntimeProbe probe = probe_bun_runtime(d);
  std::string path = path_with_bun(d, probe);
  const platform::ProxyPairs proxy = site.proxy();

  bool installed_bun = false;
  if (probe.runtime == LocalBrainRuntime::None) {
    emit("bun", 0, "Installing Bun runtime");
    if (auto done = install_bun(shell, d, path, proxy, site.bun_sources); !done) return fail(done.error());
    // The first probe found no runtime, so both values are renewed before anything is run with
    // them.
    probe = probe_bun_runtime(d);
    path = path_with_bun(d, probe);
    installed_bun = true;
  }
  bool installed_legacy = false;
  // Decided on the renewed probe, so a Bun installed a moment ago that crashes on this processor
  // gets its legacy build within the same run.
  if (legacy_runtime(d, probe) && !is_regular_file(legacy_bun_path(d))) {
    emit("bun", 50, "Installing legacy Bun runtime (AVX2-free)");
    if (auto done = install_legacy_bun(shell, d, path, proxy, site.bun_sources); !done) {
      return fail(done.error());
    }
    // The two flags keep the phase to a single closing event from here. A fresh Bun that crashes
    // reports 0, 50 and 100 with "Bun runtime installed"; a crashing Bun that was already there
    // reports 50 and 100 with "Legacy Bun runtime installed"; a fresh Bun that works reports 0 and
    // 100 through the line after this block.
    emit("bun", 100, installed_bun ? "Bun runtime installed" : "Legacy Bun runtime installed");
    installed_legacy = true;
  }
  if (installed_bun && !installed_legacy) emit("bun", 100, "Bun runtime installed");

  // The path depends on the runtime, so this test has to wait until the runtime stage is over.
  if (!is_regular_file(gbrain_executable_path_for(d, probe))) {
    emit("gbrain", 0, "Installing GBrain");
    if (auto done = install_gbrain(d, probe, path, proxy, "GBrain-Installation"); !done) {
      return fail(done.error());
    }
    emit("gbrain", 100, "GBrain installed");
  }

  // Loaded only after the downloads, which can take long, so changes saved in the meantime are
  // used.
  const Settings settings = site.load_settings();
  const fs::path config = gbrain_config_path(d);
  // The config file serves as the mark of an initialised GBrain; while it exists, init is not run
  // again over an existing brain.
  if (!is_regular_file(config.string())) {
    emit("init", 0, "Initializing GBrain");
    if (auto done = run_gbrain(site, probe, path, gbrain_init(settings, proxy), "GBrain-Initialisierung");
        !done) {
      return fail(done.error());
    }
    emit("init", 100, "GBrain initialized");
  }

  // Not tied to a fresh installation: a GBrain found in place also gets its outstanding
  // migrations.
  emit("migrate", 0, "Applying migrations");
  if (auto done = run_gbrain(site, probe, path, gbrain_apply_migrations(), "GBrain-Migrationen"); !done) {
    return fail(done.error());
  }
  emit("migrate", 100, "Migrations applied");

  emit("config", 0, "Saving API keys and config");
  // A failure here does not end the set-up. It is logged, and its text is appended to the answer
  // below.
  const Status keys = write_keys(config, settings);
  if (!keys) log_line("install_local_brain", "keys not written into config.json", keys.error());
  // Runs after the write and also when the write failed, because the file may already hold keys
  // from an earlier run.
  enforce_gbrain_config_perms(config);

  struct Default {
    GbrainConfigKey key;
    std::optional<std::string> value;
    const char* label;
  };
  // The last row's value is optional: when the settings name no thinking model, the row is skipped
  // and GBrain's current value stays.
  const Default defaults[] = {
      {GbrainConfigKey::HighTags, kHighTags, "Prioritaets-Tags"},
      {GbrainConfigKey::SpendPosture, "tokenmax", "Spend-Gates"},
      {GbrainConfigKey::ModelsDefault, settings::thinking_model_spec(settings), "Synthese-Modell"},
  };
  for (const auto& row : defaults) {
    if (!row.value) continue;
    auto command = gbrain_run_command(d, probe, path, gbrain_config_set(row.key, *row.value));
    // A command that cannot be built ends the installation, whereas a run that fails is only
    // logged and the next default is tried.
    if (!command) return fail(command.error());
    if (auto ran = run_labeled_command(std::move(*command), row.label); !ran) {
      log_line("install_local_brain", "GBrain default not set", ran.error());
    }
  }
  apply_reranker_config(d, settings, path, probe);

  // Only the local profile's URL changes, in the document as it is now.
  const RuntimeProbe now = probe_bun_runtime(d);
  const std::string url = gbrain_stdio_url(d, now, gbrain_executable_path_for(d, now));
  settings::DefaultsSource source = settings::system_defaults_source();
  // Replaces just this one entry of the system's defaults, so the URL names the executable found
  // for this site. The URL is captured by value because the function object keeps it.
  source.local_brain_stdio_url = [url] { return url; };
  const Status saved = site.change_settings(
      [&](Settings& current) { settings::refresh_default_gbrain_url(current, source); });
  if (!saved) log_line("install_local_brain", "save_settings fehlgeschlagen", saved.error());

  std::string text = "Lokales GBrain eingerichtet (" + version_now(d) + ")";
  emit("config", 100, "Config saved");
  emit("done", 100, "Local GBrain ready");
  if (!keys) {
    text += " -- Achtung: Schlüssel konnten nicht in config.json eingetragen werden (" + keys.error() + ").";
  }
  // Independent of the key warning, so one answer can carry both.
  if (!saved) {
    text += " -- Achtung: Einstellungen konnten nicht gespeichert werden (" + saved.error() +
            "). Der naechste Speicherversuch repariert es.";
  }
  return text;
}

// Reinstalls GBrain without comparing versions first; the version texts read before and after only
// decide which message is returned. The settings and the stored URL are not touched.
Result<std::string> update_local_brain(const LocalBrainSite& site) {
  std::lock_guard<std::mutex> one_at_a_time(operation_lock());
  const Discovery& d = site.discovery;
  if (!is_regular_file(bun_executable_path(d)) || !is_regular_file(gbrain_executable_path(d))) {
    return fail(kNotInstalled);
  }
  const std::string path = path_with_bun(d, probe_bun_runtime(d));
  // Has to be read before the installation, which replaces the program that reports it.
  const std::string old_version = version_now(d);
  const RuntimeProbe probe = probe_bun_runtime(d);
  if (auto done = install_gbrain(d, probe, path, site.proxy(), "GBrain-Update"); !done) return fail(done.error());
  // Follows the installation so that the new program applies its own migrations to the existing
  // brain.
  if (auto done = run_gbrain(site, probe, path, gbrain_apply_migrations(), "GBrain-Migrationen"); !done) {
    return fail(done.error());
  }
  const std::string new_version = version_now(d);
  if (old_version != new_version) return "GBrain aktualisiert: " + old_version + " -> " + new_version;
  return "GBrain ist aktuell (" + new_version + ")";
}

// Compares config.json with the settings and takes the mildest way that fits: nothing, recomputing
// the pages' embeddings, or a new initialisation with or without a model. An unset model means
// that embeddings are to be off.
Result<std::string> set_embedding_model(const LocalBrainSite& site) {
  std::lock_guard<std::mutex> one_at_a_time(operation_lock());
  const Discovery& d = site.discovery;
  if (!is_regular_file(gbrain_executable_path(d))) return fail(kNotInstalled);
  const RuntimeProbe probe = probe_bun_runtime(d);
  const std::string path = path_with_bun(d, probe);
  const fs::path config = gbrain_config_path(d);
  // Without a config file there is no current model to compare with, so the set-up has to run
  // first.
  if (!is_regular_file(config.string())) return fail(kNotInitialized);

  const Settings settings = site.load_settings();
  const std::optional<std::string> model = settings::embedding_model_spec(settings);
  const std::uint32_t dims = settings::effective_embedding_dimensions(settings);
  // A config.json that cannot be read is not "no model": rebuilding on it would destroy a brain
  // the user did not agree to lose.
  auto current = load_gbrain_embedding_config(config);
  if (!current) return fail(current.error());

  switch (decide_embedding_switch(*current, model, dims)) {
    case EmbeddingSwitch::Noop:
      if (!model) return std::string("Embedding ist bereits deaktiviert");
      return "Embedding ist bereits auf " + *model;
    case EmbeddingSwitch::Reembed: {
      // The model is dereferenced unchecked, so `decide_embedding_switch` must answer Reembed only
      // when a model is set. Model and key go into the file before the run, because GBrain reads
      // its configuration when it starts.
      if (auto done = update_gbrain_config_json(config, *model); !done) return fail(done.error());
      set_gbrain_openai_key(config, settings);
      if (auto done = run_gbrain(site, probe, path, gbrain_embed_stale(settings), "Embeddings neu berechnen");
          !done) {
        return fail(done.error());
      }
      return "Embedding auf " + *model + " umgestellt (Seiten neu berechnet, nichts verworfen)";
    }
    // Both cases share the rebuild below, which tells them apart by whether a model is set, not by
    // this value.
    case EmbeddingSwitch::Reinit:
    case EmbeddingSwitch::Disable:
      break;
  }
  const bool disable = !model;
  // Built before the backups are touched, so a command that cannot be built returns with the
  // backups still as they were.
  auto command = gbrain_run_command(
      d, probe, path, disable ? gbrain_init_without_embedding(settings) : gbrain_reinit_pglite(settings, *model, dims));
  if (!command) return fail(command.error());
  // Turning embeddings off makes its own copy of the database here, and a failed copy stops the
  // operation before the initialisation runs. The rebuild with a model only rotates the older
  // backup.
  if (disable) {
    if (auto kept = back_up_database(d); !kept) return fail(kept.error());
  } else {
    rotate_pglite_backup(d);
  }
  if (auto done = run_labeled_command(std::move(*command), "Embedding-Umstellung"); !done) {
    return fail(done.error());
  }
  if (auto done = run_gbrain(site, probe, path, gbrain_apply_migrations(), "GBrain-Migrationen"); !done) {
    return fail(done.error());
  }
  // Written only after the initialisation and the migrations have both succeeded.
  set_gbrain_openai_key(config, settings);
  if (disable) return std::string("Embedding deaktiviert (Keyword-Suche)");
  return "Embedding umgestellt auf " + *model;
}

Result<ordered_json> local_brain_doctor(const LocalBrainSite& site) {
  const Discovery& d = site.discovery;
  if (!is_regular_file(gbrain_executable_path(d))) return fail("Lokales GBrain ist nicht installiert.");
  const RuntimeProbe probe = probe_bun_runtime(d);
  auto command = gbrain_run_command(d, probe, path_with_bun(d, probe), gbrain_doctor());
  if (!command) return fail(command.error());
  // Both streams are captured: the output carries the report, the error stream the explanation
  // when there is none.
  command->out = platform::Stdio::Pipe;
  command->err = platform::Stdio::Pipe;
  auto output = platform::run(std::move(*command));
  if (!output) return fail("Diagnose nicht startbar: " + output.error());
  // The exit status is not looked at here: output that parses as JSON is returned as the report,
  // anything else counts as a failed diagnosis.
  const std::string out = utf8::trim(utf8::decode_lossy(output->out));
  // Handed on as GBrain printed it: its members' order and its numbers' texts.
  if (parse_json(out)) return serialized_json(out);
  // Capped at 200 characters to keep a long trace out of the message.
  return fail("Diagnose fehlgeschlagen: " +
              utf8::cut_chars(utf8::trim(utf8::decode_lossy(output->err)), 200));
}

// Switching on takes two runs, first the flag and then the model, and stops at the first failure.
// Switching off changes only the flag and leaves the stored model name alone.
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
  // Decides further down whether the expansion model follows the synthesis model.
  const bool on_device = trimmed(settings.synthesis_provider) == "bundled";
  const std::optional<std::string> spec = settings::thinking_model_spec(settings);
  if (!spec) {
    // Both keys are unset to return to GBrain's own choice. Only a command that cannot be built is
    // reported; the outcome of the runs is dropped on purpose, as the casts show.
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
  // With the "bundled" provider, expansion uses the same model as synthesis. With another provider
  // the key is unset, so a model left from an earlier "bundled" choice does not stay in force. The
  // synthesis model is already set by then, and a failed expansion run does not change the answer.
  auto expansion = gbrain_run_command(
      d, probe, path,
      on_device ? gbrain_config_set(GbrainConfigKey::ExpansionModel, *spec)
                : gbrain_config_unset(GbrainConfigKey::ExpansionModel));
  if (!expansion) return fail(expansion.error());
  (void)run_labeled_command(std::move(*expansion), "Expansions-Modell");
  return "Synthese laeuft ueber " + *spec;
}

}  // namespace korvane::runtime
