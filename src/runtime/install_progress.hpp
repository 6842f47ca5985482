#pragma once
/// The payload of the installation progress events ("install-local-brain-progress",
/// "local-search-progress", "transcribe-progress"): which step, how far, and a line for the
/// interface. Sent to every window; a failure to send is never reported. Safe from any thread.

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "platform/shell.hpp"

namespace korvane::runtime {

struct InstallProgress {
  std::string phase;
  std::uint8_t pct = 0;  ///< 0 to 100
  std::string note;

  /// {"phase","pct","note"} in this order.
  ordered_json to_json() const;
};

/// Sends `progress` under `event` to every window.
void send_install_progress(platform::Shell& shell, const std::string& event,
                           const InstallProgress& progress);

/// The local brain installation's event.
inline constexpr const char* kLocalBrainProgress = "install-local-brain-progress";

/// Sends {phase, pct, note} as "install-local-brain-progress".
void emit_install_progress(platform::Shell& shell, const std::string& phase, std::uint8_t pct,
                           const std::string& note);

}  // namespace korvane::runtime
