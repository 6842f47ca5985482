#include "push_fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "capture/engine_launch.hpp"
#include "capture/history.hpp"
#include "capture/pipeline.hpp"
#include "capture/shared_text.hpp"
#include "capture/voice_memo.hpp"
#include "platform/event_relay.hpp"
#include "settings/storage.hpp"
#include "support/scoped_env.hpp"

namespace korvane::capture::testing {
namespace {

PushPaths g_paths;

// The program reads its folders and the engine's location from the environment; they are set
// here once, before the first test and before any thread exists.
class PushEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-push-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call. Without that folder the variables below could not be pointed away from the user's
    // own data, so the run stops here.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_paths.root = pattern;
    g_paths.tmp = g_paths.root / "tmp";
    fs::create_directories(g_paths.tmp);
    const auto set = [this](const char* name, const fs::path& value) { env_.set(name, value); };
    set("XDG_DATA_HOME", g_paths.root / "data");
    set("XDG_CONFIG_HOME", g_paths.root / "config");
    set("XDG_CACHE_HOME", g_paths.root / "cache");
    set("XDG_STATE_HOME", g_paths.root / "state");
    set("HOME", g_paths.root / "home");
    set("TMPDIR", g_paths.tmp);
    // These two folders are named but not created, so a test that writes into them has to create
    // them first.
    g_paths.data = g_paths.root / "data" / "Korvane";
    g_paths.config = g_paths.root / "config" / "Korvane";
    // The interpreter by its bare name, found through the PATH each engine gets (see use_engine),
    // so a test can make it unstartable.
    const fs::path python = korvane::testing::python3();
    set("VAVAZI_ZIRA_PYTHON", python.filename());
    set("VAVAZI_ZIRA_SCRIPT", korvane::testing::engine_script());
  }
  void TearDown() override {
    env_.restore();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    fs::remove_all(g_paths.root, ec);
  }

 private:
  korvane::testing::ScopedEnv env_;
};

// Runs during static initialisation, which puts the registration ahead of RUN_ALL_TESTS.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto* g_environment = ::testing::AddGlobalTestEnvironment(new PushEnvironment);

}  // namespace

const PushPaths& push_paths() { return g_paths; }

void EventShell::emit(std::string event, json payload) {
  {
    std::lock_guard guard(lock_);
    // The payload is copied here because it is moved on to FakeShell below.
    if (event == "engine-event") events_.push_back(payload);
    // Sampled at each emit, whatever the event's name, so the peak is the highest sample and not a
    // continuous measurement.
    relay_peak_ = std::max(relay_peak_, platform::engine_event_relay().in_flight());
    if (event == "data-event") data_events_.push_back(payload);
  }
  changed_.notify_all();
  FakeShell::emit(std::move(event), std::move(payload));
}

void EventShell::notify(std::string title, std::string body) {
  {
    std::lock_guard guard(lock_);
    bodies_.push_back(title + ": " + body);
  }
  FakeShell::notify(std::move(title), std::move(body));
}

std::vector<json> EventShell::engine_events() {
  // The caller gets a copy, so it can walk the list while other threads go on emitting.
  std::lock_guard guard(lock_);
  return events_;
}

std::vector<json> EventShell::session_events(std::uint64_t session) {
  std::vector<json> mine;
  for (auto& event : engine_events()) {
    // An event without a session yields null, which equals no number, so it is left out.
    if (event.is_object() && event.value("session", json()) == session) mine.push_back(event);
  }
  return mine;
}

std::size_t EventShell::relay_peak() {
  std::lock_guard guard(lock_);
  return relay_peak_;
}

void EventShell::reset_relay_peak() {
  std::lock_guard guard(lock_);
  relay_peak_ = 0;
}

std::vector<std::string> EventShell::notification_bodies() {
  std::lock_guard guard(lock_);
  return bodies_;
}

std::vector<json> EventShell::data_events() {
  std::lock_guard guard(lock_);
  return data_events_;
}

bool EventShell::wait_for(const std::function<bool(const std::vector<json>&)>& done) {
  std::unique_lock guard(lock_);
  // The condition is tested before the first wait, so events that came earlier count too. It runs
  // with lock_ held and must not call a method of this shell that locks, or it would deadlock. A
  // timeout gives false.
  return changed_.wait_for(guard, korvane::testing::kWaitLimit, [&] { return done(events_); });
}

bool EventShell::wait_for_event(std::uint64_t session, const std::string& kind,
                                const std::optional<std::string>& file) {
  return wait_for([&](const std::vector<json>& events) {
    for (const auto& event : events) {
      if (!event.is_object() || event.value("session", json()) != session) continue;
      // The json() default lets a missing field or one of another type compare as unequal; a
      // string default would throw on a wrong type.
      if (event.value("event", json()) != kind) continue;
      if (file && event.value("file", json()) != *file) continue;
      return true;
    }
    return false;
  });
}

std::vector<std::string> kinds_of(const std::vector<json>& events) {
  std::vector<std::string> kinds;
  for (const auto& event : events) {
    kinds.push_back(event.is_object() ? event.value("event", std::string("?")) : "[]");
  }
  return kinds;
}

void PushTest::SetUp() {
  // SharedText calls this again between the rows of a table, so it has to work on a fixture
  // already in use.
  std::error_code ec;
  fs::remove(push_paths().data / "history.jsonl", ec);
  fs::remove(push_paths().config / "settings.json", ec);
  set_voice_memo_transcriber({});
  use_engine("", record);
}

void PushTest::TearDown() {
  // Cancelling comes before the waits, since an engine that hangs gives its reader no reason to
  // end.
  cancel_session(app, std::nullopt);
  // The readers hold this fixture's Shell and state until they end.
  EXPECT_TRUE(korvane::testing::eventually([] { return running_session_readers() == 0; }));
  EXPECT_TRUE(korvane::testing::eventually([] { return running_shared_text_pushes() == 0; }));
  set_voice_memo_transcriber({});
  set_push_engine_env_for_tests({});
}

void PushTest::use_engine(const std::string& options, const fs::path& record_path,
                          const settings::EnvList& extra) {
  // PATH names just the interpreter's folder. Tests that pass their own PATH in extra rely on the
  // later pair winning over this one.
  settings::EnvList pairs = {
      {"PATH", fs::path(korvane::testing::python3()).parent_path().string()},
      {"KORVANE_FAKE_PUSH", options},
      {"KORVANE_FAKE_ENGINE_RECORD", record_path.string()},
  };
  pairs.insert(pairs.end(), extra.begin(), extra.end());
  set_push_engine_env_for_tests(std::move(pairs));
}

std::string PushTest::input(const std::string& name) {
  const fs::path path = inputs.path() / name;
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the path is returned.
  std::ofstream(path) << "Text von " << name << "\n";
  return path.string();
}

json PushTest::read_record(const fs::path& record_path) {
  auto parsed = parse_json(korvane::testing::read_file(record_path));
  return parsed ? *parsed : json();
}

std::vector<ordered_json> PushTest::history_lines() {
  std::vector<ordered_json> lines;
  std::istringstream text(korvane::testing::read_file(history_path()));
  for (std::string line; std::getline(text, line);) {
    auto parsed = parse_ordered_json(line);
    // A broken line keeps its place as a text, so positions in the result still match line numbers
    // in the file.
    lines.push_back(parsed ? *parsed : ordered_json("unparsable: " + line));
  }
  return lines;
}

std::vector<std::string> PushTest::keys_of(const ordered_json& entry) {
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  return keys;
}

void PushTest::write_typed_settings() {
  // Starting from the loaded settings keeps the fields that are not set below.
  settings::Settings s = settings::load_settings();
  settings::LlmProfile pdf;
  pdf.id = "pdf-profile";
  pdf.name = "PDF";
  pdf.provider = "claude";
  pdf.model = "pdf-model";
  settings::LlmProfile txt = pdf;
  txt.id = "txt-profile";
  txt.name = "Text";
  txt.model = "txt-model";
  s.llm_profiles = {txt, pdf};
  // One rule has the leading dot and the other has none, so both spellings are exercised.
  s.filetype_rules = {{"pdf", "pdf-profile"}, {".txt", "txt-profile"}};
  s.gbrain_profiles.resize(1);
  s.gbrain_profiles[0].id = "gbrain-default";
  s.gbrain_profiles[0].url = "https://default.example/mcp";
  settings::GbrainProfile work;
  work.id = "work";
  work.name = "Arbeit";
  work.url = "https://work.example/mcp";
  s.gbrain_profiles.push_back(work);
  s.default_gbrain = "gbrain-default";
  ASSERT_TRUE(settings::write_settings_file(s));
}

bool process_gone(int pid) {
  // Signal 0 sends nothing and just checks the process. A refusal for lack of permission means it
  // exists, so ESRCH alone counts as gone.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // Still there: a zombie whose parent has not reaped it counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may contain ')' itself, so the last one is taken.
  // In "42 (py) Z 1" it is at index 6 and the state letter at 8. An unreadable file gives an empty
  // text and false.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace korvane::capture::testing
