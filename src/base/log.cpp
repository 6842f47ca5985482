#include "base/log.hpp"

#include <cstdio>
#include <mutex>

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
  std::string line = format_log_line(routine, message, detail);
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace korvane
