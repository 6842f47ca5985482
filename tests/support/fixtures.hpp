#pragma once
/// Helpers shared by the test programs: the fixtures folder, the stand-in engine and the real
/// Python interpreter that runs it, and scoped temporary folders.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace korvane::testing {

/// tests/fixtures/<relative>.
std::filesystem::path fixture_path(const std::string& relative);

/// The stand-in engine script (tests/fixtures/engine/vessik.py).
std::filesystem::path engine_script();

/// The Python 3 interpreter itself (not a wrapper script found first on PATH), found once.
const std::string& python3();

/// A fresh folder below the system's temporary folder, removed with everything in it when the
/// holder ends (also after a failed assertion).
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

/// Calls `done` until it returns true or `limit` passes; returns its last answer. For
/// conditions that no event announces (a process disappearing).
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace korvane::testing
