#pragma once
/// Changes to the test program's environment that last as long as their holder: each name keeps
/// the value (or the absence) it had before its first change here, and gets it back when the
/// holder ends, so no test or fixture leaves its variables to the tests after it. Change the
/// environment only while no thread of the test runs.

#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);
  /// Puts back every variable changed so far (the latest change first); later changes are
  /// remembered anew.
  void restore();

 private:
  void remember(const std::string& name);

  struct Saved {
    std::string name;
    std::optional<std::string> value;  ///< none: the variable was not set
  };
  std::vector<Saved> saved_;
};

}  // namespace korvane::testing
