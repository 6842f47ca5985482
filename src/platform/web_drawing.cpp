/*
 * Decides at start whether the web views should paint on the CPU because no GPU can be used.
 * choose_web_drawing_at_start looks for a render node, lets choose_web_drawing weigh it against
 * the environment, then sets the variable for the web processes where needed and logs the reason.
 */
#include "platform/web_drawing.hpp"

#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/log.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace korvane::platform {
namespace {

// Mesa reads its boolean variables so: these words are false, any other value true.
bool mesa_true(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !value.empty() && value != "0" && value != "n" && value != "no" && value != "f" && value != "false";
}

}  // namespace

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A node such as renderD128 counts only when this process may both read and write it. A
    // missing folder sets ec, which skips the loop and gives false.
    if (name.starts_with("renderD") && access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

WebDrawing choose_web_drawing(bool render_node, const EnvLookup& env) {
  std::string reason;
  if (const auto forced = env("LIBGL_ALWAYS_SOFTWARE"); forced && mesa_true(*forced)) {
    reason = "LIBGL_ALWAYS_SOFTWARE=" + *forced;
  } else if (!render_node) {
    reason = "no GPU render node under /dev/dri";
  } else {
    return {};
  }
  // A value that is already set wins, whatever it is: the result is false with a reason, so the
  // caller logs it but sets nothing. The empty reason returned above makes the caller do neither.
  if (const auto own = env(kCpuPaintingVariable)) {
    return {false, reason + ", but " + kCpuPaintingVariable + "=" + *own + " is set already"};
  }
  return {true, reason};
}

void choose_web_drawing_at_start() {
  const WebDrawing drawing =
      choose_web_drawing(has_render_node("/dev/dri"), [](const char* name) { return env_text(name); });
  if (drawing.reason.empty()) return;
  if (drawing.cpu_painting) set_for_web_processes(kCpuPaintingVariable, "1");
  log_line("choose_web_drawing", drawing.cpu_painting ? "the web views paint on the CPU" : "no GPU",
           drawing.reason);
}

}  // namespace korvane::platform
