#include "platform/os.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace korvane::platform {

Os os() {
#if defined(_WIN32)
  return Os::Windows;
#elif defined(__APPLE__)
  return Os::MacOS;
#else
  return Os::Linux;
#endif
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return utf8::decode_strict(value);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto value = env_text(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace korvane::platform
