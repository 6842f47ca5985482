#include "settings/commands.hpp"

#include "base/utf8.hpp"
#include "platform/process.hpp"
#include "settings/document.hpp"
#include "settings/legacy_sync.hpp"

namespace korvane::settings {
namespace {

// The dispatcher's wording for an argument that cannot be read.
Error argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + std::string(reason));
}

const json* find_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Result<Settings> settings_arg(const json& args, std::string_view command, const CommandSite& site) {
  const json* value = find_arg(args, "settings");
  if (!value) {
    return argument_error(command, "settings",
                          "command " + std::string(command) + " missing required key settings");
  }
  auto settings = settings_from_command_arg(*value, *site.defaults);
  if (!settings) return argument_error(command, "settings", settings.error());
  return settings;
}

Result<std::string> profile_arg(const json& args, std::string_view command) {
  const json* value = find_arg(args, "profile");
  if (!value) {
    return argument_error(command, "profile",
                          "command " + std::string(command) + " missing required key profile");
  }
  if (!value->is_string()) {
    return argument_error(command, "profile",
                          "invalid type: " + describe_json_value(*value) + ", expected a string");
  }
  return value->get<std::string>();
}

json reply_text(Result<std::string> text) {
  return json(std::move(text).value());
}

}  // namespace

Result<Settings> settings_from_command_arg(const json& value, const DefaultsSource& source) {
  return settings_from_json(value, source);
}

Settings get_settings(const CommandSite& site) {
  return load_settings_from(site.settings_file, *site.defaults);
}

Status save_normalized_settings(Settings settings, const CommandSite& site) {
  settings.schema_version = 8;
  sync_legacy_ai_fields(settings);
  return write_settings_file_to(site.settings_file, settings);
}

Status save_settings(Settings settings, const CommandSite& site) {
  return save_normalized_settings(std::move(settings), site);
}

Result<std::string> test_connection(Settings settings, const std::string& profile,
                                    const CommandSite& site) {
  sync_legacy_ai_fields(settings);
  return run_engine_check(site.engine, engine_env_for_profile(settings, profile), "--check");
}

Result<std::string> test_ai(Settings settings, const std::string& profile,
                            const CommandSite& site) {
  // The profiles sent by the page are replaced by those of the endpoints before the search.
  sync_legacy_ai_fields(settings);
  const LlmProfile* found = nullptr;
  for (const auto& candidate : settings.llm_profiles) {
    if (candidate.id == profile) {
      found = &candidate;
      break;
    }
  }
  if (!found) return fail("Profil nicht gefunden");
  EnvList env = engine_env_for_profile(settings, settings.default_gbrain);
  for (auto& pair : llm_profile_env(*found)) env.push_back(std::move(pair));
  return run_engine_check(site.engine, std::move(env), "--check-ai");
}

Result<std::string> run_engine_check(const brain::EngineLocation& engine, EnvList env,
                                     std::string_view flag) {
  platform::Command command;
  command.program = brain::engine_python_path(engine);
  command.args = {brain::engine_script_path(engine), std::string(flag)};
  command.env.set("PATH", engine.env("PATH").value_or(""));
  command.env.set_all(env);
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  int error_code = 0;
  auto child = platform::spawn(command, error_code);
  if (!child) return fail(child.error() + " (os error " + std::to_string(error_code) + ")");
  const platform::RunOutput run = child->communicate();
  std::string out = utf8::trim(utf8::decode_lossy(run.out));
  if (run.status.success()) return out;
  std::string err = utf8::trim(utf8::decode_lossy(run.err));
  return fail(err.empty() ? std::move(out) : std::move(err));
}

Result<json> get_settings_command(const json&, const CommandSite& site) {
  return json(settings_to_json(get_settings(site)));
}

Result<json> save_settings_command(const json& args, const CommandSite& site) {
  auto settings = settings_arg(args, "save_settings", site);
  if (!settings) return Error{settings.error()};
  if (auto saved = save_settings(std::move(settings).value(), site); !saved) {
    return Error{saved.error()};
  }
  return json(nullptr);
}

Result<json> test_connection_command(const json& args, const CommandSite& site) {
  auto settings = settings_arg(args, "test_connection", site);
  if (!settings) return Error{settings.error()};
  auto profile = profile_arg(args, "test_connection");
  if (!profile) return Error{profile.error()};
  auto answer = test_connection(std::move(settings).value(), *profile, site);
  if (!answer) return Error{answer.error()};
  return reply_text(std::move(answer));
}

Result<json> test_ai_command(const json& args, const CommandSite& site) {
  auto settings = settings_arg(args, "test_ai", site);
  if (!settings) return Error{settings.error()};
  auto profile = profile_arg(args, "test_ai");
  if (!profile) return Error{profile.error()};
  auto answer = test_ai(std::move(settings).value(), *profile, site);
  if (!answer) return Error{answer.error()};
  return reply_text(std::move(answer));
}

}  // namespace korvane::settings
