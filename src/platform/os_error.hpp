#pragma once
/// The text of an operating-system error as every message of the program gives it: the system's
/// own words, then the number ("Broken pipe (os error 32)"), so a report names the exact cause
/// whatever the language of the system.

#include <string>
#include <system_error>

namespace korvane::platform {

/// "No such file or directory (os error 2)" for errno 2.
std::string os_error_text(int err);
/// The same for the error a std::filesystem call left (its value is the errno).
std::string os_error_text(const std::error_code& ec);

}  // namespace korvane::platform
