#pragma once
/// The per-service switches of the macOS Services menu: the `NSServicesStatus` dictionary of the
/// user's `pbs` preferences domain, read with `defaults export pbs -`, changed for one service
/// and written back whole (binary) with `defaults import pbs -`, then the pasteboard server is
/// asked to rescan (`pbs -update`).
///
/// `defaults` and `pbs` come from the tool table; on Linux they are absent, so enabling fails
/// with the start error of a missing program and the rescan does nothing. The domain goes to
/// the import on standard input while both of its outputs are drained. Runs on the caller's
/// thread and waits for the tools; no state.

#include <string_view>

#include "base/result.hpp"

namespace korvane::integrations {

inline constexpr std::string_view kQuickActionServiceKey = "(null) - Korvane - runWorkflowAsService";
inline constexpr std::string_view kTextServiceServiceKey =
    "(null) - An Korvane senden - runWorkflowAsService";

/// Switches the service under `key` on (its entry set to the enabled form, in place or at the
/// end) or off (its entry removed), writes the domain back and rescans. Nothing, or the error
/// text (without prefix).
Status enable_service_in_pbs(std::string_view key, bool enable);

/// Asks the pasteboard server to rescan the services; every outcome is ignored.
void refresh_services_menu();

}  // namespace korvane::integrations
