/*
 * A service is switched by a full round trip: the whole preferences domain is exported, one entry
 * is changed in memory, and everything is imported again. Other services' entries and unrelated
 * settings survive because they are carried along. Each check up to the import returns early, so
 * until then the stored domain is unchanged. There is no lock, so the sequence relies on nobody
 * else changing the domain between export and import.
 */
#include "integrations/services_registry.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/os.hpp"
#include "platform/os_error.hpp"
#include "platform/plist.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace korvane::integrations {
namespace {

using platform::Plist;
using platform::PlistKind;

// An override in the tool table wins, and an empty one means that there is no such tool, even on
// macOS. Without an override the fixed system path is used there.
std::optional<std::filesystem::path> pbs_program() {
  if (auto path = platform::tool_override(platform::Tool::Pbs)) {
    if (path->empty()) return std::nullopt;
    return path;
  }
  if (platform::os() == platform::Os::MacOS) return std::filesystem::path("/System/Library/CoreServices/pbs");
  return std::nullopt;
}

Plist enabled_entry() {
  return Plist::dict()
      .with("enabled_context_menu", Plist::boolean(true))
      .with("enabled_services_menu", Plist::boolean(true))
      .with("presentation_modes", Plist::dict()
                                      .with("ContextMenu", Plist::boolean(true))
                                      .with("FinderPreview", Plist::boolean(true))
                                      .with("ServicesMenu", Plist::boolean(true))
                                      .with("TouchBar", Plist::boolean(false)));
}

// The final "-" stands for standard output with export and for standard input with import, so no
// temporary file is needed.
platform::Command defaults_command(const std::filesystem::path& program, const char* verb) {
  platform::Command command;
  command.program = program.string();
  command.args = {verb, "pbs", "-"};
  return command;
}

}  // namespace

Status enable_service_in_pbs(std::string_view key, bool enable) {
  const auto defaults = platform::find_tool(platform::Tool::Defaults);
  if (!defaults) return fail(platform::os_error_text(ENOENT));

  auto exported = platform::run(defaults_command(*defaults, "export"));
  if (!exported) return Error{exported.error()};
  auto domain = platform::plist_from_bytes(exported->out);
  if (!domain) return fail("pbs-Export unlesbar: " + domain.error());
  // root and status refer into the tree that domain owns. Changes made through them show up in
  // what is serialized below, and domain must outlive both.
  auto root = domain->ref();
  if (root.kind() != PlistKind::Dict) return fail("pbs-Export hat unerwartetes Format");
  // A domain without any service switches has no such dictionary yet. It is added before status is
  // fetched, so the lookup below cannot come back empty.
  if (!root.get("NSServicesStatus")) root.set("NSServicesStatus", Plist::dict());
  auto status = *root.get("NSServicesStatus");
  if (status.kind() != PlistKind::Dict) return fail("NSServicesStatus hat unerwartetes Format");
  if (enable) {
    status.set(key, enabled_entry());
  } else {
    status.remove(key);
  }
  // Serialized before the import starts, so a failure here cannot leave the tool with partial
  // input.
  auto bytes = platform::plist_to_binary(root);
  if (!bytes) return Error{bytes.error()};

  auto command = defaults_command(*defaults, "import");
  command.in = platform::Stdio::Pipe;
  auto imported = platform::run(std::move(command), {.input = std::move(bytes).value(), .timeout = std::nullopt});
  if (!imported) return Error{imported.error()};
  // The tool may start and still not take all its input, so that is checked separately, ahead of
  // the exit status.
  if (!imported->input_error.empty()) return fail(imported->input_error);
  if (!imported->status.success()) return fail("defaults import pbs fehlgeschlagen");
  refresh_services_menu();
  return {};
}

void refresh_services_menu() {
  const auto program = pbs_program();
  if (!program) return;
  platform::Command command;
  command.program = program->string();
  command.args = {"-update"};
  (void)platform::run(std::move(command));
}

}  // namespace korvane::integrations
