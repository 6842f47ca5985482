/*
 * Status, install and removal of the print service all work on the one path built by
 * print_service_entry. They look at the entry itself and not at what it links to, so a link whose
 * target is gone can still be seen and removed. The share line is worked out from the program's
 * path alone, by climbing to the bundle's Contents folder. Failures come back as display texts,
 * and nothing is remembered between calls.
 */
#include "integrations/print_share.hpp"

#include <cerrno>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;

// lstat does not follow a link, so a dangling one still counts as present. Any failure, such as a
// folder that may not be searched, counts as nothing there.
bool something_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

const char* const kPrintUnsupported = "PDF-Dienst wird auf dieser Plattform noch nicht unterstuetzt";

}  // namespace

fs::path print_service_entry(const Places& places) { return pdf_services_dir(places) / "An Korvane senden"; }

Result<std::string> share_shortcut_command_for(const fs::path& program) {
  // The standard library gives the root as its own parent. This variant stops there, so a path
  // that is too short is refused.
  auto parent = [](const fs::path& path) -> std::optional<fs::path> {
    if (path.empty() || path == path.root_path()) return std::nullopt;
    return path.parent_path();
  };
  // For /Applications/Korvane.app/Contents/MacOS/Korvane, folder ends in MacOS and contents is
  // /Applications/Korvane.app/Contents. The interpreter is then
  // Contents/Resources/python/bin/python3 in that bundle.
  const auto folder = parent(program);
  const auto contents = folder ? parent(*folder) : std::nullopt;
  if (!contents) return fail("Engine-Pfad im Bundle nicht auflösbar");
  const auto python = *contents / "Resources/python/bin/python3";
  const auto script = *contents / "Resources/vessik.py";
  return std::string(
             "export PATH=\"$HOME/.bun/bin:/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:$PATH\"\n") +
         shell_quoted(path_text(python)) + " " + shell_quoted(path_text(script)) + " --push-shared";
}

Result<std::string> share_shortcut_command(const Site& site) {
  // The line names the bundle's interpreter and script: off macOS neither exists.
  if (site.os != platform::Os::MacOS) return fail("Teilen-Kurzbefehl wird auf dieser Plattform nicht unterstützt");
  // This call only checks that a path exists. Its text may have replaced characters, so the path
  // itself is fetched again below.
  auto program = current_executable_path(site);
  if (!program) return Error{program.error()};
  return share_shortcut_command_for(site.program());
}

Status open_shortcuts_app(platform::Os os) {
  if (os != platform::Os::MacOS) return fail(platform::os_error_text(ENOENT));
  platform::Command command;
  command.program = "/usr/bin/open";
  command.args = {"-a", "Shortcuts"};
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  auto child = platform::spawn(command);
  if (!child) return Error{child.error()};
  // Reaped by a thread of its own, so it neither waits here nor stays a zombie.
  std::thread([c = std::move(child).value()]() mutable { c.wait(); }).detach();
  return {};
}

ServiceStatus print_service_status(const Site& site) {
  if (site.os != platform::Os::MacOS) return {};
  const auto entry = print_service_entry(site.places);
  if (!something_at(entry)) return {};
  ServiceStatus status{.installed = true};
  std::error_code ec;
  // Reading fails for anything that is not a link, so a plain file here is installed but not
  // current. The stored target is compared as written, without being resolved.
  const auto target = fs::read_symlink(entry, ec);
  auto bundle = app_bundle_path(site);
  status.current = !ec && bundle && target == *bundle;
  return status;
}

Status install_print_service(const Site& site, const capture::SourceEnv& inbox) {
  // Off macOS no print dialog reads the PDF services folder: nothing is created there.
  if (site.os != platform::Os::MacOS) return fail(kPrintUnsupported);
  // The bundle is checked before any folder is made, so a program outside a bundle leaves the disk
  // untouched.
  auto bundle = app_bundle_path(site);
  if (!bundle) return Error{bundle.error()};
  std::error_code ec;
  fs::create_directories(pdf_services_dir(site.places), ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (auto path = capture::resolve_inbox_path(inbox); !path) return Error{path.error()};
  return fail(kPrintUnsupported);
}

Status remove_print_service(const Site& site) {
  const auto entry = print_service_entry(site.places);
  if (!something_at(entry)) return {};
  if (::unlink(entry.c_str()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

}  // namespace korvane::integrations
