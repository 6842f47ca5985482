/*
 * Joins the C library's message with its number; an error_code counts by value alone, its category
 * ignored.
 */
#include "platform/os_error.hpp"

#include <cstring>

namespace korvane::platform {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace korvane::platform
