#include "support/curl_fixtures.hpp"

#include <fstream>
#include <stdexcept>

#include "platform/tools.hpp"

namespace korvane::testing {

std::filesystem::path first_argument_curl(const std::filesystem::path& folder, const std::filesystem::path& log) {
  const auto real = platform::find_in_path("curl");
  if (!real) throw std::runtime_error("curl is not installed");
  const auto program = folder / "curl";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\nexec '"
                         << real->string() << "' \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

std::vector<std::string> first_arguments(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvane::testing
