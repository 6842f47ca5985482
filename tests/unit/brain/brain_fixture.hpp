#pragma once
// The brain tests' world: private XDG and home folders, settings with knowledge-base profiles
// whose URLs the stand-in engine sees as GBRAIN_URL, and the stand-in's brain file. The
// environment is set in SetUp, before any thread of the test runs, and put back after the test.

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "brain/questions.hpp"
#include "platform/process.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace korvane::brain::testing {

struct Profile {
  std::string id, name, url;
};

class BrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"config", "data", "home"}) {
      std::filesystem::create_directories(temp_.path() / name);
    }
    env_.set("XDG_CONFIG_HOME", temp_.path() / "config")
        .set("XDG_DATA_HOME", temp_.path() / "data")
        .set("HOME", temp_.path() / "home")
        .set("KORVANE_FAKE_BRAIN", brain_file())
        .set("KORVANE_FAKE_ENGINE_RECORD", record_file())
        .unset("KORVANE_FAKE_ENGINE")
        .set("VAVAZI_ZIRA_PYTHON", korvane::testing::python3())
        .set("VAVAZI_ZIRA_SCRIPT", korvane::testing::engine_script());
    use_profiles({{"one", "Eins", "fake://one"}});
  }
  // No usage record may write into the folders after they are gone.
  void TearDown() override { wait_for_usage_records(); }

  void use_profiles(const std::vector<Profile>& profiles) {
    settings::Settings s;
    for (const auto& p : profiles) {
      settings::GbrainProfile profile;
      profile.id = p.id;
      profile.name = p.name;
      profile.url = p.url;
      s.gbrain_profiles.push_back(profile);
    }
    if (!profiles.empty()) s.default_gbrain = profiles.front().id;
    auto written = settings::write_settings_file(s);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  void use_brain(const json& brain) {
    std::ofstream(brain_file(), std::ios::binary | std::ios::trunc) << brain.dump();
  }
  json stored_brain() const {
    auto parsed = parse_json(korvane::testing::read_file(brain_file()));
    return parsed ? *parsed : json();
  }
  /// What the last engine recorded (argv, env, stdin, pid).
  json engine_record() const {
    auto parsed = parse_json(korvane::testing::read_file(record_file()));
    return parsed ? *parsed : json();
  }

  std::filesystem::path brain_file() const { return temp_.path() / "brain.json"; }
  std::filesystem::path record_file() const { return temp_.path() / "engine-record.json"; }

  korvane::testing::ScopedTempDir temp_;
  /// Every variable a brain test changes goes through here.
  korvane::testing::ScopedEnv env_;
};

/// Starts the stand-in as the program starts the engine: the interpreter, the script, the
/// arguments and the profile's environment from the stored settings.
inline Result<platform::Child> start_stand_in(const std::string& profile,
                                              const std::vector<std::string>& args) {
  platform::Command command;
  command.program = korvane::testing::python3();
  command.args = {korvane::testing::engine_script().string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.env.set_all(settings::engine_env_for_profile(settings::load_settings(), profile));
  command.in = platform::Stdio::Null;
  auto child = platform::spawn(command);
  if (!child) return fail("python3 konnte nicht gestartet werden: " + child.error());
  return child;
}

/// Usage keys recorded by a runner, in order.
class UsageLog {
 public:
  UsageRecorder recorder() {
    return [this](const std::string& key) {
      std::lock_guard guard(lock_);
      keys_.push_back(key);
    };
  }
  std::vector<std::string> keys() const {
    std::lock_guard guard(lock_);
    return keys_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> keys_;
};

}  // namespace korvane::brain::testing
