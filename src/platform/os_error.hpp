#pragma once
/// The text of an operating-system error as every message of the program gives it: the system's
/// own words, then the number ("Broken pipe (os error 32)"), so a report names the exact cause
/// whatever the language of the system.

#include <string>

namespace korvane::platform {

/// "No such file or directory (os error 2)" for errno 2.
std::string os_error_text(int err);

}  // namespace korvane::platform
