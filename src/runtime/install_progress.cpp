#include "runtime/install_progress.hpp"

namespace korvane::runtime {

ordered_json InstallProgress::to_json() const {
  ordered_json value = ordered_json::object();
  value["phase"] = phase;
  value["pct"] = pct;
  value["note"] = note;
  return value;
}

void send_install_progress(platform::Shell& shell, const std::string& event,
                           const InstallProgress& progress) {
  // The event channel carries sorted values: the record travels as its text, in its own order.
  shell.emit(event, serialized_sorted_json(dump_compact(progress.to_json())));
}

void emit_install_progress(platform::Shell& shell, const std::string& phase, std::uint8_t pct,
                           const std::string& note) {
  send_install_progress(shell, kLocalBrainProgress, InstallProgress{phase, pct, note});
}

}  // namespace korvane::runtime
