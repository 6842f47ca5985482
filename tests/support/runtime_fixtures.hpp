#pragma once
/// Stand-ins for Bun, npm, Node, GBrain and Ollama (tests/fixtures/runtime/standin.py) placed where the
/// program looks for them, and the records of their runs.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::testing {

/// Writes an executable shell script at `path` (folders made) that runs the stand-in of `kind`
/// ("bun", "npm", "node", "gbrain", "ollama") with `mode` (see the stand-in), recording each run into
/// `log` when given.
void install_runtime_stand_in(const std::filesystem::path& path, const std::string& kind,
                              const std::string& mode = "", const std::filesystem::path& log = {});

/// The recorded runs: {"kind", "argv", "env"} each, oldest first.
std::vector<nlohmann::json> stand_in_runs(const std::filesystem::path& log);

}  // namespace korvane::testing
