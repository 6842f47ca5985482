#include "platform/os_error.hpp"

#include <cstring>

namespace korvane::platform {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace korvane::platform
