// Where the engine environment takes the system proxy from. The shell's proxy detection
// (app/proxy) reads the system configuration once per run; until it is linked in here, the
// system contributes no proxy pairs, which is also what it gives on every system without a
// proxy tool.

#include "settings/engine_env.hpp"

namespace korvane::settings {

EnvList system_proxy_pairs() { return {}; }

}  // namespace korvane::settings
