#pragma once
/// Files handed to the program on its command line, at its first launch and by later launches
/// that the single-instance hand-over passes on.
///
/// Each argument is taken as the path of a file to push: accepted paths (canonical, as text) are
/// queued in `StartupFiles` and announced with "files-received" {}, refused ones are reported with
/// "capture-args-skipped" (an array of {input, reason}); the main window comes forward whenever an
/// argument was looked at. A first argument "--push-shared-text" instead hands the next argument,
/// a temporary text file, to the shared-text push, and nothing else is looked at.
///
/// Relative paths are taken from the launching process's working folder: the program's own for
/// its first launch, the second launch's for a hand-over. Main thread (the events and the window
/// go through the Shell's thread-safe door, so any thread would do).

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/handle.hpp"

namespace korvane::capture {

inline constexpr std::string_view kPushSharedTextFlag = "--push-shared-text";

/// Where a waiting file came from, when the interface must know: a file queued by a
/// "korvane://push" link is pushed only by the user, never by the auto-push countdown.
inline constexpr std::string_view kDeepLinkOrigin = "deep-link";

struct StartupFile {
  std::string path;
  std::string origin;  ///< empty for start arguments, watched folders and screenshots
};

/// Paths waiting for the main window's interface (part of capture's state, capture/state.hpp).
struct StartupFiles {
  std::mutex lock;
  std::vector<StartupFile> files;

  /// Appends a batch in one locked step, keeping its order.
  void append(const std::vector<std::string>& batch);
  void append_one(StartupFile file);
  /// Moves the whole list out, leaving it empty.
  std::vector<StartupFile> take_all();
};

/// Queues files for the main window's interface in one step and announces them with
/// "files-received" {}. The producers (start arguments, watched folders, links, screenshots)
/// bring the window forward themselves, each in its own way. Any thread.
void queue_startup_files(core::AppHandle app, std::vector<StartupFile> files);
void queue_startup_files(core::AppHandle app, const std::vector<std::string>& paths);

/// One refused argument: `input` is the trimmed argument (the argument as given when nothing is
/// left of it), `reason` one of the refusal texts.
struct RejectedInput {
  std::string input;
  std::string reason;
};

struct StartPathsResult {
  std::vector<std::string> accepted;
  std::vector<RejectedInput> rejected;
};

/// Checks one argument as a path, relative ones against `base`: the canonical path as text (its
/// file URI when it is not UTF-8, so no byte of it is lost on its way to the engine), or
/// the reason it is refused ("Leerer Pfad", "Pfad existiert nicht", "Verzeichnisse werden nicht
/// als Quelle akzeptiert", "Kein regulaeres File", "Konnte Pfad nicht aufloesen: " and the
/// system's text).
Result<std::string> check_start_path(std::string_view argument, const std::filesystem::path& base);

/// Checks every argument in order, queues and announces the outcome, and shows the main window
/// when the list was not empty.
StartPathsResult accept_start_paths(core::AppHandle app, const std::vector<std::string>& args,
                                    const std::filesystem::path& base);

/// The first launch's arguments (without the program's path).
void handle_start_args(core::AppHandle app, const std::vector<std::string>& args);

/// A later launch's arguments (without its program's path) and its working folder; an empty
/// folder means the program's own.
void handle_second_instance_args(core::AppHandle app, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd);

}  // namespace korvane::capture
