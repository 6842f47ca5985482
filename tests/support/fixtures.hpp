#pragma once
/// Helpers shared by the test programs: the fixtures folder, the stand-in engine and the real
/// Python interpreter that runs it, and scoped temporary folders.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace korvane::testing {

/// How long a test waits for something that must happen (an event, an answer, a process
/// ending). A wait that succeeds returns at once, so this bounds only a fault; it is long enough
/// for a machine loaded far past its cores, or a sanitizer build, to get there.
inline constexpr std::chrono::minutes kWaitLimit{3};

/// tests/fixtures/<relative>.
std::filesystem::path fixture_path(const std::string& relative);

/// The stand-in engine script (tests/fixtures/engine/fake_engine.py).
std::filesystem::path engine_script();

/// The Python 3 interpreter itself (not a wrapper script found first on PATH), found once.
const std::string& python3();

/// An interpreter for the stand-in engine with its behaviour fixed: a shell script `name` in
/// `folder` that sets KORVANE_FAKE_ENGINE to `steps` (and KORVANE_FAKE_ENGINE_RECORD to `record`
/// when given) and then runs python3 with its arguments. Point VAVAZI_ZIRA_PYTHON at it when one
/// test needs engines that behave differently at the same time.
std::filesystem::path stand_in_interpreter(const std::filesystem::path& folder, const std::string& name,
                                           const std::string& steps,
                                           const std::filesystem::path& record = {});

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

/// The state letter of /proc/<pid>/stat (R, S, T for stopped, Z...); 0 when there is none.
char process_state(int pid);

/// Whether a process no longer runs: gone, or a zombie (an orphan's zombie waits for init).
bool not_running(int pid);

/// Calls `done` until it returns true or `limit` passes; returns its last answer. For
/// conditions that no event announces (a process disappearing).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace korvane::testing
