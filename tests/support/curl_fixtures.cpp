/*
 * Builds small shell scripts named curl that note or change something and then hand over to the
 * real curl, and the files that go with them. Both script makers share `wrapped_curl` and differ
 * only in the lines they put before the final `exec`.
 */
#include "support/curl_fixtures.hpp"

#include <fstream>
#include <stdexcept>

#include "platform/tools.hpp"

namespace korvane::testing {
namespace {

// `folder`/curl: the script's lines, then the real curl with all arguments.
std::filesystem::path wrapped_curl(const std::filesystem::path& folder, const std::string& lines) {
  // The real program's full path goes into the script, so the script does not look curl up again
  // and find itself.
  const auto real = platform::find_in_path("curl");
  if (!real) throw std::runtime_error("curl is not installed");
  const auto program = folder / "curl";
  // The unnamed stream closes at the end of this statement, so the script is complete before it is
  // made executable.
  std::ofstream(program) << "#!/bin/sh\n" << lines << "exec '" << real->string() << "' \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

}  // namespace

std::filesystem::path first_argument_curl(const std::filesystem::path& folder, const std::filesystem::path& log) {
  // Appending keeps one line per run, in the order of the runs.
  return wrapped_curl(folder, "printf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
}

std::vector<std::string> first_arguments(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::filesystem::path breaking_curlrc_home(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  std::ofstream(home / ".curlrc") << "proxy = \"http://127.0.0.1:1\"\nnoproxy = \"\"\n";
  return home;
}

std::filesystem::path curl_at_home(const std::filesystem::path& folder, const std::filesystem::path& home) {
  // The environment changes only inside the script, not in the test process.
  return wrapped_curl(folder, "unset CURL_HOME XDG_CONFIG_HOME\nexport HOME='" + home.string() + "'\n");
}

}  // namespace korvane::testing
