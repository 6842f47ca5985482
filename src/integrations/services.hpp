#pragma once
/// Installing, checking and removing the two macOS services: the bundle is written and the
/// service switched on in the Services menu; removing switches it off and deletes the bundle.
/// A service is current when its document holds the script the writer would write now for the
/// running program (its path quoted and escaped as written), so a bundle written for a moved
/// program, or for a program whose path merely begins like this one's, is outdated.
///
/// Off macOS nothing would read a bundle: the status reports none and the install refuses
/// before writing anything. Removing still works everywhere, so a bundle an older version left
/// below `HOME` can be cleared. Each call looks at the disk afresh; runs on the caller's thread.

#include "base/json.hpp"
#include "base/result.hpp"
#include "integrations/places.hpp"
#include "integrations/service_bundles.hpp"

namespace korvane::integrations {

struct ServiceStatus {
  bool installed = false;
  bool current = false;
};
/// {"installed", "current"} in this order.
ordered_json to_json(const ServiceStatus& status);

ServiceStatus service_status(const Site& site, ServiceKind kind);
/// Writes the bundle and switches the service on; the bundle stays when switching on fails.
/// Off macOS fails with "Schnellaktion wird auf dieser Plattform nicht unterstützt" or
/// "Dienst wird auf dieser Plattform nicht unterstützt".
Status install_service(const Site& site, ServiceKind kind);
/// Switches the service off (its outcome ignored) and deletes the bundle; the menu is rescanned
/// unless the deletion failed. Off macOS only the bundle is deleted: no registry tool runs.
Status remove_service(const Site& site, ServiceKind kind);

}  // namespace korvane::integrations
