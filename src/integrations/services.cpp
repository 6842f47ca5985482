/*
 * Installing joins two steps that can fail separately: writing the bundle and switching its
 * service on in the registry. Removal runs the other way, switching off first and then deleting
 * the folder. The status is taken from the bundle's document alone and does not ask the registry,
 * so a service can be reported as current while it is switched off in the menu.
 */
#include "integrations/services.hpp"

#include <system_error>

#include "base/utf8.hpp"
#include "integrations/services_registry.hpp"
#include "platform/file_read.hpp"
#include "platform/remove_tree.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;

std::string_view key_of(ServiceKind kind) {
  return kind == ServiceKind::QuickAction ? kQuickActionServiceKey : kTextServiceServiceKey;
}

// The bundle is already on disk when this text is used, so it tells the user how to finish by
// hand. The quoted names must equal the menu titles in the bundle.
std::string enable_failed_text(ServiceKind kind, const std::string& error) {
  if (kind == ServiceKind::QuickAction) {
    return "Schnellaktion installiert, aber Freischaltung fehlgeschlagen: " + error +
           ". Bitte in Systemeinstellungen \u2192 Tastatur \u2192 Kurzbefehle \u2192 Dienste "
           "'Korvane' aktivieren.";
  }
  return "Dienst installiert, aber Freischaltung fehlgeschlagen: " + error +
         ". Bitte in Systemeinstellungen \u2192 Tastatur \u2192 Kurzbefehle \u2192 Dienste "
         "'An Korvane senden' aktivieren.";
}

// Nothing outside macOS reads a service bundle, so none is written there.
std::string unsupported_text(ServiceKind kind) {
  return kind == ServiceKind::QuickAction ? "Schnellaktion wird auf dieser Plattform nicht unterstützt"
                                          : "Dienst wird auf dieser Plattform nicht unterstützt";
}

}  // namespace

ordered_json to_json(const ServiceStatus& status) {
  ordered_json out = ordered_json::object();
  out["installed"] = status.installed;
  out["current"] = status.current;
  return out;
}

ServiceStatus service_status(const Site& site, ServiceKind kind) {
  if (site.os != platform::Os::MacOS) return {};
  const auto document = service_document_path(service_bundle_path(site.places, kind));
  std::error_code ec;
  if (!fs::is_regular_file(document, ec)) return {};
  // From here on the service counts as installed. An unreadable document, an unknown program path
  // or invalid UTF-8 only leaves current at false.
  ServiceStatus status{.installed = true};
  const auto text = platform::read_whole_file(document);
  auto program = current_executable_path(site);
  if (!text.bytes || !program) return status;
  const std::string_view bytes = *text.bytes;
  if (!utf8::is_valid(bytes)) return status;
  const auto script = service_script_xml(kind, *program);
  // Searching for an empty string always succeeds, so an empty script, which means the rendering
  // failed, must be ruled out first.
  status.current = !script.empty() && bytes.find(script) != std::string_view::npos;
  return status;
}

Status install_service(const Site& site, ServiceKind kind) {
  if (site.os != platform::Os::MacOS) return fail(unsupported_text(kind));
  auto program = current_executable_path(site);
  if (!program) return Error{program.error()};
  const auto bundle = service_bundle_path(site.places, kind);
  // The bundle comes first because a successful enable ends with a menu rescan, which should find
  // it in place.
  if (auto written = write_service_workflow(kind, bundle, *program); !written) return written;
  if (auto enabled = enable_service_in_pbs(key_of(kind), true); !enabled) {
    return fail(enable_failed_text(kind, enabled.error()));
  }
  return {};
}

Status remove_service(const Site& site, ServiceKind kind) {
  // Off macOS there is no registry to switch off, and a `defaults` found on PATH is another
  // program.
  const bool mac = site.os == platform::Os::MacOS;
  if (mac) (void)enable_service_in_pbs(key_of(kind), false);
  const auto bundle = service_bundle_path(site.places, kind);
  auto removed = platform::remove_tree(bundle);
  if (!removed) return Error{removed.error()};
  // Switching off has already rescanned if it succeeded, but the bundle still existed then. This
  // second rescan comes after the deletion.
  if (mac) refresh_services_menu();
  return {};
}

}  // namespace korvane::integrations
