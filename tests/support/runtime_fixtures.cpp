#include "support/runtime_fixtures.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/fixtures.hpp"

namespace korvane::testing {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void install_runtime_stand_in(const std::filesystem::path& path, const std::string& kind,
                              const std::string& mode, const std::filesystem::path& log) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream script(path, std::ios::binary | std::ios::trunc);
  script << "#!/bin/sh\n";
  script << "KORVANE_STANDIN_MODE=" << quoted(mode) << "\nexport KORVANE_STANDIN_MODE\n";
  if (!log.empty()) {
    script << "KORVANE_STANDIN_LOG=" << quoted(log.string()) << "\nexport KORVANE_STANDIN_LOG\n";
  }
  // "$0" is expanded when the wrapper runs, not when it is written. It has to be saved here
  // because exec replaces the shell and its own name with it.
  script << "KORVANE_STANDIN_SELF=\"$0\"\nexport KORVANE_STANDIN_SELF\n";
  script << "exec " << quoted(python3()) << " "
         << quoted(fixture_path("runtime/standin.py").string()) << " " << kind << " \"$@\"\n";
  script.close();
  ::chmod(path.c_str(), 0755);
}

std::vector<nlohmann::json> stand_in_runs(const std::filesystem::path& log) {
  std::vector<nlohmann::json> runs;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not valid JSON becomes a discarded value, so it
    // still counts as a run.
    if (!line.empty()) runs.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return runs;
}

}  // namespace korvane::testing
