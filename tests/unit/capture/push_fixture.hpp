#pragma once
// Helpers of the push tests: the program's folders and the stand-in engine's location, set once
// for the whole test program before any thread runs; a Shell that lets a test wait for engine
// events; and the fixture that starts every test from an empty history with the stand-in engine.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/json.hpp"
#include "config/app_config.hpp"
#include "core/handle.hpp"
#include "settings/engine_env.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"

namespace korvane::capture::testing {

namespace fs = std::filesystem;

/// The folders the test program's environment names (made by the global set-up).
struct PushPaths {
  fs::path root;
  fs::path data;    ///< $XDG_DATA_HOME/Korvane
  fs::path config;  ///< $XDG_CONFIG_HOME/Korvane
  fs::path tmp;     ///< $TMPDIR
};
const PushPaths& push_paths();

/// Records every "engine-event" and notification and lets the test wait for them.
class EventShell : public korvane::testing::FakeShell {
 public:
  void emit(std::string event, json payload) override;
  void notify(std::string title, std::string body) override;

  /// Every "engine-event" payload so far, in emission order.
  std::vector<json> engine_events();
  /// Those that carry `session`.
  std::vector<json> session_events(std::uint64_t session);
  std::vector<std::string> notification_bodies();
  /// The most bytes the engine-event relay held on their way at any emit since the last reset.
  std::size_t relay_peak();
  void reset_relay_peak();
  /// Every "data-event" payload so far, in emission order.
  std::vector<json> data_events();

  /// Waits (at most 30 s) until `done` holds for the events so far.
  bool wait_for(const std::function<bool(const std::vector<json>&)>& done);
  /// An event of `kind` in `session` (for `file` when given).
  bool wait_for_event(std::uint64_t session, const std::string& kind,
                      const std::optional<std::string>& file = std::nullopt);
  bool wait_for_done(std::uint64_t session) { return wait_for_event(session, "session_done"); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<json> events_;
  std::vector<json> data_events_;
  std::vector<std::string> bodies_;
  std::size_t relay_peak_ = 0;
};

/// The `event` texts of a list of events; "[]" for a value that is no object.
std::vector<std::string> kinds_of(const std::vector<json>& events);

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override;
  /// Ends what a test left running and waits until every session has been closed.
  void TearDown() override;

  /// Chooses the stand-in engine's behaviour (KORVANE_FAKE_PUSH) and its record file for the
  /// engines started from now on; `extra` pairs are added last.
  void use_engine(const std::string& options, const fs::path& record,
                  const settings::EnvList& extra = {});
  /// A file of that name in the test's input folder (with a line of text in it).
  std::string input(const std::string& name);
  /// The stand-in's record of its run.
  json read_record(const fs::path& record);
  /// The lines of history.jsonl, parsed with their keys in written order.
  std::vector<ordered_json> history_lines();
  /// The keys of an entry as written, in order.
  static std::vector<std::string> keys_of(const ordered_json& entry);
  /// Writes settings with two model profiles chosen by file type: ".pdf" → model "pdf-model",
  /// ".txt" → "txt-model", and knowledge bases "gbrain-default" and "work".
  void write_typed_settings();

  EventShell shell;
  app::SharedState state;
  config::AppConfig config = config::create_generated_context().value();
  core::AppHandle app{shell, state, config};
  korvane::testing::ScopedTempDir inputs;
  fs::path record = inputs.path() / "engine-record.json";
};

/// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool process_gone(int pid);

}  // namespace korvane::capture::testing
