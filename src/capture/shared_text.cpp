#include "capture/shared_text.hpp"

#include "base/log.hpp"

namespace korvane::capture {

void start_shared_text_push(app::AppHandle, std::string path) {
  // The push itself (engine run, history line, outcome event) comes with the shared-text
  // subsystem; until then the file stays where it is and the log says so.
  log_line("start_shared_text_push", "shared-text push is not available in this build", path);
}

}  // namespace korvane::capture
