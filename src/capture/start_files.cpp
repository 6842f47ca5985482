/*
 * Turns command-line arguments into a queue of files for the main window. First and later launches
 * both run through handle_second_instance_args, which either starts the shared-text push or has
 * accept_start_paths sort the arguments into accepted and refused ones. Accepted paths enter the
 * shared StartupFiles under its lock before the event goes out; the event carries no paths, they
 * wait in the list until take_all empties it.
 */
#include "capture/start_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "capture/shared_text.hpp"
#include "platform/file_kind.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "capture/state.hpp"
#include "core/windows.hpp"

namespace korvane::capture {
namespace {

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Arguments are bytes; only valid UTF-8 can be trimmed of Unicode white space, the rest of
// ASCII white space, so that no byte of a path changes.
std::string trim_argument(std::string_view argument) {
  if (utf8::is_valid(argument)) return utf8::trim(argument);
  std::size_t begin = 0, end = argument.size();
  while (begin < end && is_ascii_space(static_cast<unsigned char>(argument[begin]))) ++begin;
  while (end > begin && is_ascii_space(static_cast<unsigned char>(argument[end - 1]))) --end;
  return std::string(argument.substr(begin, end - begin));
}

std::filesystem::path own_working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // When the working folder cannot be read, the empty path makes check_start_path leave relative
  // arguments as they are.
  return ec ? std::filesystem::path() : cwd;
}

json rejected_json(const std::vector<RejectedInput>& rejected) {
  json out = json::array();
  for (const auto& r : rejected) {
    // An argument can hold any bytes but JSON text is UTF-8, hence the lossy decoding.
    out.push_back(json{{"input", utf8::decode_lossy(r.input)}, {"reason", r.reason}});
  }
  return out;
}

}  // namespace

void StartupFiles::append(const std::vector<std::string>& batch) {
  std::lock_guard guard(lock);
  for (const auto& path : batch) files.push_back({path, {}});
}

void StartupFiles::append_one(StartupFile file) {
  std::lock_guard guard(lock);
  files.push_back(std::move(file));
}

std::vector<StartupFile> StartupFiles::take_all() {
  std::lock_guard guard(lock);
  // Swapping in an empty list under the lock hands each waiting file out once, even when two
  // callers ask at the same time.
  return std::exchange(files, {});
}

void queue_startup_files(core::AppHandle app, std::vector<StartupFile> files) {
  {
    // This block ends the lock before the event is sent. The mutex is not recursive, so a receiver
    // that called take_all from within emit would otherwise block on it.
    StartupFiles& waiting = state_of(app).startup_files;
    std::lock_guard guard(waiting.lock);
    for (auto& file : files) waiting.files.push_back(std::move(file));
  }
  app.shell.emit("files-received", json::object());
}

void queue_startup_files(core::AppHandle app, const std::vector<std::string>& paths) {
  state_of(app).startup_files.append(paths);
  app.shell.emit("files-received", json::object());
}

Result<std::string> check_start_path(std::string_view argument, const std::filesystem::path& base) {
  const std::string trimmed = trim_argument(argument);
  if (trimmed.empty()) return fail("Leerer Pfad");
  std::filesystem::path path(trimmed);
  // With the base /home/me, "a.txt" becomes /home/me/a.txt; an absolute argument ignores the base.
  if (path.is_relative() && !base.empty()) path = base / path;

  struct stat info {};
  // stat follows links, so a link is judged by its target and a dangling one fails here.
  if (::stat(path.c_str(), &info) != 0) return fail("Pfad existiert nicht");
  if (S_ISDIR(info.st_mode)) return fail("Verzeichnisse werden nicht als Quelle akzeptiert");
  if (!S_ISREG(info.st_mode)) return fail("Kein regulaeres File");

  char resolved[PATH_MAX];
  // Resolving links and ".." first lets the last check see the file's real place; a link elsewhere
  // that leads into /proc would otherwise hide it.
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return fail("Konnte Pfad nicht aufloesen: " + platform::os_error_text(errno));
  }
  // /proc/self/environ is a regular file too, and holds the program's secrets.
  if (!platform::is_ordinary_file(resolved)) return fail("Kein regulaeres File");
  return platform::path_to_text(resolved);
}

StartPathsResult accept_start_paths(core::AppHandle app, const std::vector<std::string>& args,
                                    const std::filesystem::path& base) {
  StartPathsResult result;
  for (const auto& argument : args) {
    auto checked = check_start_path(argument, base);
    if (checked) {
      result.accepted.push_back(std::move(*checked));
    } else {
      std::string input = trim_argument(argument);
      if (input.empty()) input = argument;
      result.rejected.push_back({std::move(input), checked.error()});
    }
  }
  if (args.empty()) return result;

  core::show_main_window(app);
  // One launch can send both events: with one good and one missing file, the first is queued and
  // the second reported.
  if (!result.accepted.empty()) queue_startup_files(app, result.accepted);
  if (!result.rejected.empty()) app.shell.emit("capture-args-skipped", rejected_json(result.rejected));
  return result;
}

void handle_start_args(core::AppHandle app, const std::vector<std::string>& args) {
  // The empty folder selects the program's own working folder further down.
  handle_second_instance_args(app, args, {});
}

void handle_second_instance_args(core::AppHandle app, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd) {
  if (args.empty()) return;
  // The flag counts only in first place; anywhere else it is checked as a path. Given alone it
  // does nothing, and the window stays as it is.
  if (args.front() == kPushSharedTextFlag) {
    // A relative path names a file in the working folder of the launch that gave it.
    if (args.size() > 1) {
      const std::filesystem::path file(args[1]);
      start_shared_text_push(app, file.is_relative() && !cwd.empty() ? (cwd / file).string() : args[1]);
    }
    return;
  }
  (void)accept_start_paths(app, args, cwd.empty() ? own_working_folder() : cwd);
}

}  // namespace korvane::capture
