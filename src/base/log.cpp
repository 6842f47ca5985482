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
  std::string line = mask_secrets(format_log_line(routine, message, detail));
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace korvane
