#include "capture/engine_launch.hpp"

#include <filesystem>
#include <mutex>

#include "base/utf8.hpp"
#include "platform/folders.hpp"
#include "platform/os.hpp"

namespace korvane::capture {
namespace {

std::mutex g_test_env_lock;
settings::EnvList g_test_env;

// The engine's location as the bridge finds it: the environment's overrides, else the developer
// fallbacks (this build carries no resource folder with an engine of its own).
std::string engine_script() {
  if (auto value = platform::env_text("VAVAZI_ZIRA_SCRIPT")) return *value;
  return utf8::decode_lossy((platform::home_dir() / "Git/VessikDev/vessik.py").string());
}

std::string engine_python() {
  if (auto value = platform::env_text("VAVAZI_ZIRA_PYTHON")) return *value;
  return "python";
}

}  // namespace

platform::Command push_engine_command(app::AppHandle& app, const std::vector<std::string>& args) {
  platform::Command command;
  command.program = engine_python();
  std::string script = engine_script();
  // The working folder changes to the script's folder: a relative script path must not change
  // its meaning with it.
  if (!script.empty() && std::filesystem::path(script).is_relative()) {
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(script, ec); !ec) script = absolute.string();
  }
  command.env.set("PATH", platform::env_text("PATH").value_or(""));
  command.env.set("PYTHONUTF8", "1");
  command.env.set("KORVANE_BUNDLE_ID", app.config.identifier);
  command.env.remove("PYTHONHOME");
  command.env.remove("PYTHONPATH");
  if (const auto folder = std::filesystem::path(script).parent_path(); !folder.empty()) {
    command.cwd = folder;
  }
  command.args.push_back(script);
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

void set_push_engine_env_for_tests(settings::EnvList pairs) {
  std::lock_guard guard(g_test_env_lock);
  g_test_env = std::move(pairs);
}

settings::EnvList push_engine_env_for_tests() {
  std::lock_guard guard(g_test_env_lock);
  return g_test_env;
}

}  // namespace korvane::capture
