/*
 * Runs the engine script once with a check flag and turns its exit code and streams into a result
 * text or an error; engine_check_at wraps that as a callable for the settings.
 */
#include "brain/engine_check.hpp"

#include <utility>

#include "base/utf8.hpp"
#include "brain/engine_run.hpp"

namespace korvane::brain {

Result<std::string> run_engine_check(const EngineLocation& engine, settings::EnvList env,
                                     std::string_view flag) {
  auto run = run_engine({.args = {std::string(flag)}, .env = std::move(env), .start_error = {}, .where = engine, .own_environment = true});
  if (!run) return Error{run.error()};
  std::string out = utf8::trim(utf8::decode_lossy(run->out));
  if (run->status.success()) return out;
  std::string err = utf8::trim(utf8::decode_lossy(run->err));
  return fail(err.empty() ? std::move(out) : std::move(err));
}

settings::EngineCheck engine_check_at(EngineLocation engine) {
  // The closure owns its location, so it stays usable after the caller's is gone.
  return [engine = std::move(engine)](settings::EnvList env, std::string_view flag) {
    return run_engine_check(engine, std::move(env), flag);
  };
}

}  // namespace korvane::brain
