#pragma once
/// The updater's part of the shared state: the one `Updater` of the run, or none when the
/// program does not run from an installed program folder (updater/updater_service.hpp). Set
/// once at start-up, before any command can run, and only read afterwards, from any thread.

#include <memory>
#include <string>

#include "core/handle.hpp"
#include "updater/updater.hpp"

namespace korvane::updater {

struct UpdaterState {
  std::unique_ptr<Updater> updater;
  /// Without an updater: why there is none, for the pages.
  std::string unavailable = "the program does not run from an installed program folder";
};

/// The updater's part of the shared state behind `app`.
UpdaterState& state_of(const core::AppHandle& app);

}  // namespace korvane::updater
