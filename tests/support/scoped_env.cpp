/*
 * Changes environment variables and undoes the changes. set and unset both call remember before
 * they touch a variable, and restore empties the list, so the destructor finds nothing to do after
 * an explicit restore.
 */
#include "support/scoped_env.hpp"

#include <algorithm>
#include <cstdlib>

namespace korvane::testing {

ScopedEnv::~ScopedEnv() { restore(); }

void ScopedEnv::remember(const std::string& name) {
  const bool known = std::any_of(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.name == name; });
  // After setting A to 1 and then to 2, the list still holds what A was before both.
  if (known) return;
  const char* value = std::getenv(name.c_str());
  saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

void ScopedEnv::restore() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->value) {
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    } else {
      ::unsetenv(it->name.c_str());
    }
  }
  saved_.clear();
}

}  // namespace korvane::testing
