#include "capture/inbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "capture/pipeline.hpp"
#include "capture/start_files.hpp"
#include "core/windows.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "settings/storage.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

InboxClock::time_point modified_at(const struct stat& info) {
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) +
                           std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return InboxClock::time_point(std::chrono::duration_cast<InboxClock::duration>(since_epoch));
}

bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Moves one file into `target_dir` under its own name or the first free numbered one.
std::optional<fs::path> import_file(const fs::path& source, const std::string& name,
                                    const fs::path& target_dir) {
  for (unsigned long long attempt = 0;; ++attempt) {
    const fs::path target = target_dir / (attempt == 0 ? name : numbered_name(name, attempt));
    if (entry_exists(target)) continue;
    const int err = move_without_replacing(source, target);
    if (err == 0) return target;
    if (err != EEXIST) return std::nullopt;
  }
}

bool is_blank(const std::string& text) {
  if (!utf8::is_valid(text)) return false;
  return utf8::trim(text).empty();
}

// Brings the main window forward as it is, without restoring it or creating it.
void show_existing_main_window(core::AppHandle app) {
  app.shell.post([app] {
    if (!app.shell.has_window(core::kMainWindow)) return;
    app.shell.show_window(core::kMainWindow);
    app.shell.focus_window(core::kMainWindow);
  });
}

}  // namespace

// A file system that lacks the no-replace rename gets a hard link, which refuses an existing
// name just the same, and then loses the old name.
int move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int unlink_err = errno;
    // Gone meanwhile: the file now lives only under its new name, so it was moved.
    if (unlink_err == ENOENT) return 0;
    // Two names for one file would import it twice; keep the original where it was.
    ::unlink(to.c_str());
    return unlink_err;
  }
  return 0;
}

fs::path ensure_import_subfolder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder / kImportSubfolder, ignored);
  return folder;
}

bool is_settled(InboxClock::time_point modified, InboxClock::time_point now) {
  if (modified > now) return false;
  return std::chrono::floor<std::chrono::seconds>(now - modified).count() >= 2;
}

std::string numbered_name(const std::string& name, unsigned long long attempt) {
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return stem + "-" + std::to_string(attempt) + extension;
}

namespace {

// The moves of one folder; `waiting` tells whether something there may become a file to move
// without the folder changing: a file not yet settled or not movable now, or a link.
std::vector<std::string> import_folder(const fs::path& folder, InboxClock::time_point now,
                                       bool& waiting) {
  std::vector<std::string> moved;
  waiting = false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return moved;
  // Names first, moves after: renaming while reading the folder could show an entry twice.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // A folder as the listing names it is never imported: it costs no stat.
    if (name.starts_with('.') || entry->d_type == DT_DIR) continue;
    if (entry->d_type == DT_LNK) waiting = true;
    names.push_back(name);
  }
  ::closedir(dir);

  const fs::path target_dir = folder / kImportSubfolder;
  for (const auto& name : names) {
    const fs::path source = folder / name;
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!is_settled(modified_at(info), now)) {
      waiting = true;
      continue;
    }
    if (auto target = import_file(source, name, target_dir)) {
      moved.push_back(platform::path_to_text(target->string()));
    } else {
      waiting = true;
    }
  }
  return moved;
}

}  // namespace

std::vector<std::string> import_watch_folder(const fs::path& folder, InboxClock::time_point now) {
  bool waiting = false;
  return import_folder(folder, now, waiting);
}

InboxMemory::InboxMemory()
    : trusts_([](const std::string& folder) {
        struct statfs info {};
        return ::statfs(folder.c_str(), &info) == 0 && platform::times_follow_changes(info.f_type);
      }) {}

bool InboxMemory::quiet(const std::string& folder, const struct stat& info) const {
  const auto it = quiet_.find(folder);
  return it != quiet_.end() && it->second == platform::stamp_of(info);
}

void InboxMemory::record(const std::string& folder, const struct stat* info, bool waiting,
                         InboxClock::time_point now) {
  const std::int64_t trusted_before =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - std::chrono::seconds(1)).time_since_epoch())
          .count();
  if (info && !waiting && S_ISDIR(info->st_mode) && trusts_ && trusts_(folder)) {
    const auto seen = platform::stamp_of(*info);
    if (seen.changed_ns < trusted_before && seen.modified_ns < trusted_before) {
      quiet_[folder] = seen;
      return;
    }
  }
  quiet_.erase(folder);
}

InboxPass run_inbox_pass(core::AppHandle app, const std::vector<settings::WatchFolder>& folders,
                         InboxClock::time_point now, InboxMemory* memory) {
  InboxPass pass;
  for (const auto& folder : folders) {
    if (is_blank(folder.path)) continue;
    struct stat before {};
    // A quiet folder still holds the `Importiert` its last pass made sure of: taking it away
    // would have moved the folder's times.
    if (memory && ::stat(folder.path.c_str(), &before) == 0 && memory->quiet(folder.path, before)) {
      continue;
    }
    ensure_import_subfolder(folder.path);
    const bool stated = memory && ::stat(folder.path.c_str(), &before) == 0;
    bool waiting = false;
    auto moved = import_folder(folder.path, now, waiting);
    if (memory) memory->record(folder.path, stated ? &before : nullptr, waiting, now);
    for (auto& path : moved) {
      if (folder.auto_push) {
        pass.auto_push[folder.gbrain_profile].push_back(std::move(path));
      } else {
        pass.manual.push_back(std::move(path));
      }
    }
  }

  for (const auto& [profile, files] : pass.auto_push) {
    const std::optional<std::string> chosen =
        profile.empty() ? std::nullopt : std::optional<std::string>(profile);
    auto started = start_push_session(app, files, true, chosen);
    if (!started) {
      app.shell.notify("Korvane", "Auto-Push fehlgeschlagen: " + started.error());
      // The files are queued for the user, so the announcement leads somewhere.
      queue_startup_files(app, files);
    }
  }

  if (!pass.manual.empty()) {
    show_existing_main_window(app);
    queue_startup_files(app, pass.manual);
  }
  return pass;
}

void watch_inbox(core::AppHandle app) {
  if (platform::env_nonempty("HOME")) ensure_import_subfolder(settings::default_inbox_path());
  InboxMemory memory;
  // The environment that names the settings file stays as it is for the program's whole run.
  const auto settings_file = settings::settings_file_path();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // An exception would end the program from this detached thread; the pass is tried again.
    try {
      run_inbox_pass(app, settings::load_settings_from(settings_file).watch_folders, InboxClock::now(),
                     &memory);
    } catch (const std::exception&) {
    }
  }
}

void start_inbox_watcher(core::AppHandle app) { std::thread(watch_inbox, app).detach(); }

}  // namespace korvane::capture
