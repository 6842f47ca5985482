/*
 * Serves the settings page: each handler reads its arguments, works on its own copy of the
 * settings and turns the outcome into a JSON reply. Saving and both tests first run
 * `sync_legacy_ai_fields`, so what is written or handed to the engine agrees with the endpoints.
 * The file, the defaults and the engine call come in through `CommandSite`.
 */
#include "settings/commands.hpp"

#include "base/utf8.hpp"
#include "core/command_steps.hpp"
#include "settings/document.hpp"
#include "settings/legacy_sync.hpp"

namespace korvane::settings {
namespace {

// Fields the page leaves out get the same defaults as in a stored file, so a partial record is
// accepted; a field of the wrong type refuses the whole argument.
Result<Settings> settings_arg(const core::ArgReader& args, const CommandSite& site) {
  const json* value = args.find("settings");
  if (!value) return args.missing("settings");
  // Read like the stored document, without migration.
  auto settings = settings_from_json(*value, *site.defaults);
  if (!settings) return args.error("settings", settings.error());
  return settings;
}

std::filesystem::path file_of(const CommandSite& site) {
  return site.settings_file.empty() ? settings_file_path() : site.settings_file;
}

}  // namespace

Settings get_settings(const CommandSite& site) {
  return load_settings_from(file_of(site), *site.defaults);
}

Status save_normalized_settings(Settings settings, const CommandSite& site) {
  // Overwrites whatever version the page sent. Both changes go into the by-value copy before the
  // write, so the caller's record stays as it was.
  settings.schema_version = kSchemaVersion;
  sync_legacy_ai_fields(settings);
  return write_settings_file_to(file_of(site), settings);
}

Result<std::string> test_connection(Settings settings, const std::string& profile,
                                    const CommandSite& site) {
  // Without an address the engine could only say that a variable is unset.
  const GbrainProfile* brain = select_gbrain_profile(settings, profile);
  // Covers both no selectable profile and an address of blanks only; the engine is not started for
  // either.
  if (!brain || utf8::trim(brain->url).empty()) return fail(kMissingBrainUrl);
  sync_legacy_ai_fields(settings);
  return site.run_check(engine_env_for_profile(settings, profile), "--check");
}

Result<std::string> test_ai(Settings settings, const std::string& profile,
                            const CommandSite& site) {
  // The profiles sent by the page are replaced by those of the endpoints before the search.
  sync_legacy_ai_fields(settings);
  // Points into `settings.llm_profiles`, so that list must not change until the pairs have been
  // built. If an id occurs twice, the first one wins.
  const LlmProfile* found = nullptr;
  for (const auto& candidate : settings.llm_profiles) {
    if (candidate.id == profile) {
      found = &candidate;
      break;
    }
  }
  if (!found) return fail("Profil nicht gefunden");
  // A model test still needs a knowledge base, so the default one supplies the base environment
  // and the pairs of the tested model are appended after it.
  EnvList env = engine_env_for_profile(settings, settings.default_gbrain);
  for (auto& pair : llm_profile_env(*found)) env.push_back(std::move(pair));
  return site.run_check(std::move(env), "--check-ai");
}

// Each handler captures its own copy of `site`. The defaults are copied only as a pointer, so that
// source must outlive the returned table.
core::CommandTable settings_commands_at(CommandSite site) {
  return {
      {"get_settings",
       [site](core::CommandContext&) -> core::CommandResult { return settings_to_json(get_settings(site)); }},
      // The folder the settings live in, for the settings view's footer to name.
      {"settings_folder",
       [site](core::CommandContext&) -> Result<json> {
         return json(file_of(site).parent_path().string());
       }},
      {"save_settings",
       [site](core::CommandContext& ctx) -> Result<json> {
         KORVANE_TRY(settings, settings_arg(ctx.args, site));
         if (auto saved = save_normalized_settings(std::move(settings).value(), site); !saved) {
           return Error{saved.error()};
         }
         // A save has nothing to report, so success is a JSON null.
         return json(nullptr);
       }},
      {"test_connection",
       [site](core::CommandContext& ctx) -> core::CommandResult {
         KORVANE_TRY(settings, settings_arg(ctx.args, site));
         KORVANE_TRY(profile, ctx.args.string("profile"));
         return core::reply(test_connection(std::move(settings).value(), *profile, site));
       }},
      {"test_ai",
       [site](core::CommandContext& ctx) -> core::CommandResult {
         KORVANE_TRY(settings, settings_arg(ctx.args, site));
         KORVANE_TRY(profile, ctx.args.string("profile"));
         return core::reply(test_ai(std::move(settings).value(), *profile, site));
       }},
  };
}

}  // namespace korvane::settings
