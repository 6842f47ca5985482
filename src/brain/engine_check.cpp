#include "brain/engine_check.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace korvane::brain {

Result<std::string> run_engine_check(const EngineLocation& engine, settings::EnvList env,
                                     std::string_view flag) {
  platform::Command command;
  command.program = engine_python_path(engine);
  command.args = {engine_script_path(engine), std::string(flag)};
  command.env.set("PATH", engine.env("PATH").value_or(""));
  command.env.set_all(env);
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  command.track_descendants = true;
  int error_code = 0;
  auto child = platform::spawn(command, error_code);
  if (!child) return fail(platform::os_error_text(error_code));
  const platform::RunOutput run = child->communicate();
  std::string out = utf8::trim(utf8::decode_lossy(run.out));
  if (run.status.success()) return out;
  std::string err = utf8::trim(utf8::decode_lossy(run.err));
  return fail(err.empty() ? std::move(out) : std::move(err));
}

settings::EngineCheck engine_check_at(EngineLocation engine) {
  return [engine = std::move(engine)](settings::EnvList env, std::string_view flag) {
    return run_engine_check(engine, std::move(env), flag);
  };
}

}  // namespace korvane::brain
