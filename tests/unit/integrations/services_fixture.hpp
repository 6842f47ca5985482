#pragma once
// The services tests' stand-ins: `defaults` keeping the pasteboard server's domain in a file and
// `pbs` recording its calls, both reached through the tool table; and a program file at a chosen
// place (a shell script that records what it was started with).

#include <filesystem>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "platform/tools.hpp"
#include "support/fixtures.hpp"
#include "unit/integrations/site_fixture.hpp"

namespace korvane::integrations::testing {

inline void write_script(const std::filesystem::path& path, const std::string& text) {
  write(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

struct PbsStandIn {
  korvane::testing::ScopedTempDir dir;
  std::filesystem::path domain = dir.path() / "pbs.plist";
  std::filesystem::path calls = dir.path() / "defaults.log";
  std::filesystem::path rescans = dir.path() / "pbs.log";
  std::optional<platform::ScopedToolOverride> defaults_tool, pbs_tool;

  explicit PbsStandIn(const std::string& export_mode = "raw", int import_exit = 0) {
    const auto script = dir.path() / "defaults";
    write_script(script, "#!/bin/sh\nKORVANE_FAKE_DEFAULTS_DOMAIN=" + shell_quoted(domain.string()) +
                             " KORVANE_FAKE_DEFAULTS_RECORD=" + shell_quoted(calls.string()) +
                             " KORVANE_FAKE_DEFAULTS_EXPORT=" + export_mode +
                             " KORVANE_FAKE_DEFAULTS_IMPORT_EXIT=" + std::to_string(import_exit) +
                             " exec " + shell_quoted(korvane::testing::python3()) + " " +
                             shell_quoted(korvane::testing::fixture_path("tools/defaults.py").string()) +
                             " \"$@\"\n");
    const auto pbs = dir.path() / "pbs";
    write_script(pbs, "#!/bin/sh\nKORVANE_FAKE_PBS_RECORD=" + shell_quoted(rescans.string()) +
                          " exec " + shell_quoted(korvane::testing::fixture_path("tools/pbs.sh").string()) +
                          " \"$@\"\n");
    defaults_tool.emplace(platform::Tool::Defaults, script);
    pbs_tool.emplace(platform::Tool::Pbs, pbs);
  }

  std::string domain_xml() const {
    platform::Command command;
    command.program = "plistutil";
    command.args = {"-i", domain.string(), "-f", "xml"};
    auto ran = platform::run(command);
    return ran.ok() ? ran->out : "";
  }
};

}  // namespace korvane::integrations::testing
