/*
 * Reports the operating system, fixed when the program is compiled, and the processor, asked of
 * the kernel, and reads environment variables as checked UTF-8.
 */
#include "platform/os.hpp"

#include <sys/utsname.h>

#include <cstdlib>

#include "base/utf8.hpp"

namespace korvane::platform {

Os os() {
#if defined(_WIN32)
  return Os::Windows;
#elif defined(__APPLE__)
  return Os::MacOS;
#else
  // Every target that is neither Windows nor Apple counts as Linux.
  return Os::Linux;
#endif
}

std::string machine_name() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.machine;
}

bool is_x86_64(const std::string& machine) {
  return machine == "x86_64" || machine == "amd64" || machine == "AMD64" || machine == "x64";
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return utf8::decode_strict(value);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env_text(name);
  // An unset name and a value env_text rejects are already empty here, so callers cannot tell the
  // three cases apart.
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace korvane::platform
