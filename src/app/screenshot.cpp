/*
 * Runs the screen grabber on a fresh temporary file and queues the image it wrote. The file
 * exists, empty, before the grabber starts, so success is judged by its content afterwards and not
 * by the exit code. The grabber's error text is used only when there is no image. Until it is
 * released, the file belongs to a local holder, which goes away on every return.
 */
#include "app/screenshot.hpp"

#include <sys/stat.h>

#include <thread>

#include "app/windows.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "capture/start_files.hpp"
#include "platform/date.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"

namespace korvane::app {
namespace {

constexpr const char* kFailedPrefix = "Bildschirmaufnahme fehlgeschlagen: ";

// lstat does not follow links, so a symbolic link at the path fails the regular-file test. The
// size test tells a written image from the empty file created beforehand.
bool holds_an_image(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// What the grabber said when it wrote no image: the start failure, or its trimmed standard
// error (empty when the user just cancelled).
std::string run_grabber(const std::filesystem::path& target) {
  platform::Command command;
  // Without a found path the bare tool name is used, so a start is still attempted and its failure
  // text can reach the user.
  command.program = platform::find_tool(platform::Tool::Import)
                        .value_or(std::filesystem::path(platform::tool_name(platform::Tool::Import)))
                        .string();
  command.args = {target.string()};
  command.in = platform::Stdio::Null;
  int error_code = 0;
  auto child = platform::spawn(command, error_code);
  if (!child) return platform::os_error_text(error_code);
  const platform::RunOutput output = child->communicate();
  return utf8::trim(utf8::decode_lossy(output.err));
}

}  // namespace

std::string screenshot_stamp() {
  auto stamp = platform::run_date({"+%Y-%m-%d %H.%M.%S"});
  if (!stamp || stamp->empty()) return "Ausschnitt";
  return *stamp;
}

void start_screenshot_capture(core::AppHandle app) { std::thread(screenshot_thread, app).detach(); }

void screenshot_thread(core::AppHandle app) {
  auto target = platform::create_temp_file("Screenshot " + sanitize_file_name(screenshot_stamp()) + " ", ".png");
  if (!target) {
    app.shell.notify("Korvane", kFailedPrefix + target.error());
    return;
  }
  (void)target->close();
  const std::string said = run_grabber(target->path());
  if (holds_an_image(target->path())) {
    // The image stays for the push that takes it.
    const std::filesystem::path path = target->release();
    show_main_window(app);
    capture::queue_startup_files(app, std::vector<std::string>{utf8::decode_lossy(path.string())});
    return;
  }
  if (!said.empty()) app.shell.notify("Korvane", kFailedPrefix + said);
}

}  // namespace korvane::app
