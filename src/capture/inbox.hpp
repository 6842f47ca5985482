#pragma once
/// The inbox watcher: a background thread that looks at every watch folder of the settings
/// every 2 seconds, moves each settled file into the folder's `Importiert` and then pushes the
/// moved files at once (folders with auto-push on, one automatic session per knowledge-base
/// profile text) or queues them for the main window like start files.
///
/// The folders are the watcher's memory: a moved file is never looked at again, since the
/// watcher does not enter `Importiert`. Besides, on a local file system a pass skips a folder
/// that has not changed since a pass that left nothing in it (`InboxMemory`), so an idle watcher
/// costs a stat per folder there. A move never replaces an entry that is already there, even one
/// that appears while the name is being chosen. No failure ends the thread.
///
/// `run_inbox_pass` is one pass, callable from any thread; `watch_inbox` loops it forever.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/handle.hpp"
#include "platform/file_stamp.hpp"
#include "settings/settings.hpp"

namespace korvane::capture {

inline constexpr const char* kImportSubfolder = "Importiert";

using InboxClock = std::chrono::system_clock;

/// Creates `Importiert` inside `folder` together with any missing folder above it, ignoring
/// every error; returns `folder` unchanged.
std::filesystem::path ensure_import_subfolder(const std::filesystem::path& folder);

/// Whether a file last modified at `modified` has settled by `now`: not in the future and at
/// least 2 whole seconds old.
bool is_settled(InboxClock::time_point modified, InboxClock::time_point now);

/// The name tried after `attempt` clashes (attempt 1 is the first): "Bericht.pdf" →
/// "Bericht-1.pdf", "Archiv.tar.gz" → "Archiv.tar-1.gz", "README" → "README-1".
std::string numbered_name(const std::string& name, unsigned long long attempt);

/// Renames `from` to `to` without ever replacing an entry at `to`, even one that appears at the
/// last moment: 0, or the errno of the failure (EEXIST when the name is taken, ENOENT when
/// `from` is gone).
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Moves the settled regular files of one folder (names not beginning with ".") into its
/// `Importiert`, in listing order, and returns their new paths as text. A folder that cannot be
/// listed gives an empty list; a file that cannot be moved stays for the next pass.
std::vector<std::string> import_watch_folder(const std::filesystem::path& folder,
                                             InboxClock::time_point now);

/// What the watcher knows of its folders between passes: the state of each folder whose last
/// pass left no file in it, as its status change and modification times show it. Any entry added,
/// removed or renamed there changes those times, so a folder that shows the same times is passed
/// over. Only folders on file systems where that holds are remembered (`trusts`, by default
/// `platform::times_follow_changes` of the folder's file system: network and FUSE mounts,
/// where a folder is listed at every pass, are not), and none that holds a link (its
/// target may appear without the folder changing). Times within a second of a pass are not
/// trusted (a coarse file system clock could give a change right after the listing the same
/// time). One watcher thread only.
class InboxMemory {
 public:
  using Trusts = std::function<bool(const std::string& folder)>;
  InboxMemory();
  explicit InboxMemory(Trusts trusts) : trusts_(std::move(trusts)) {}

  /// Whether `folder`, now in state `info`, is as a quiet earlier pass left it.
  bool quiet(const std::string& folder, const struct stat& info) const;
  /// After a pass: `folder` (in state `info` before the listing) is remembered when the pass
  /// left no file that waits there, else forgotten.
  void record(const std::string& folder, const struct stat* info, bool waiting,
              InboxClock::time_point now);

 private:
  Trusts trusts_;
  std::map<std::string, platform::FileStamp> quiet_;
};

/// What one pass moved: the paths to queue, and the paths to push by profile text.
struct InboxPass {
  std::vector<std::string> manual;
  std::map<std::string, std::vector<std::string>> auto_push;
};

/// Imports every watch folder (a blank path is skipped, a missing folder is made again), starts
/// one automatic push session per profile group (a group whose start fails is queued in
/// `StartupFiles`, notified and announced with "files-received"), queues the manual files in `StartupFiles`, brings an existing main window
/// forward and announces them. Returns what was moved.
/// With `memory`, folders it knows as quiet are skipped, and what the pass sees is recorded.
InboxPass run_inbox_pass(core::AppHandle app, const std::vector<settings::WatchFolder>& folders,
                         InboxClock::time_point now, InboxMemory* memory = nullptr);

/// The thread body: makes the default inbox once, then a pass every 2 seconds with the settings
/// loaded afresh (an unchanged file costs a stat, see settings/storage.hpp) and one memory of
/// quiet folders. Never returns.
[[noreturn]] void watch_inbox(core::AppHandle app);

/// Starts `watch_inbox` on a detached thread.
void start_inbox_watcher(core::AppHandle app);

}  // namespace korvane::capture
