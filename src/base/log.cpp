#include "base/log.hpp"

#include <cstdio>
#include <mutex>

#include "base/secret_mask.hpp"

namespace korvane {

std::string format_log_line(std::string_view routine, std::string_view message,
                            std::string_view detail) {
  std::string line = "[korvane] ";
  line.append(routine).append(": ").append(message);
  if (!detail.empty()) line.append(" -- ").append(detail);
  return line;
}

void log_line(std::string_view routine, std::string_view message, std::string_view detail) {
  static std::mutex mutex;
  // Details often carry outside text (a child's error output, a server's answer): whatever a
  // caller passes, secrets are masked at this one door.
  // The routine is a name from the code; only the message and the detail can carry a secret.
  std::string line = format_log_line(routine, message, detail);
  if (may_hold_secret(message) || may_hold_secret(detail)) line = mask_secrets(line);
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace korvane
