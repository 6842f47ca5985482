#pragma once
// The insights tests' world: private XDG and home folders, settings with one knowledge base,
// the stand-in engine with its brain and record files, and the recording Shell. The environment
// is set in SetUp, before any thread of the test runs, and put back after the test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "settings/storage.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace korvane::insights::testing {

class InsightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"config", "data", "home"}) {
      std::filesystem::create_directories(temp_.path() / name);
    }
    env_.set("XDG_CONFIG_HOME", temp_.path() / "config")
        .set("XDG_DATA_HOME", temp_.path() / "data")
        .set("HOME", home())
        .set("KORVANE_FAKE_BRAIN", temp_.path() / "brain.json")
        .set("KORVANE_FAKE_ENGINE_RECORD", record_file())
        .unset("KORVANE_FAKE_ENGINE")
        .set("VAVAZI_ZIRA_PYTHON", korvane::testing::python3())
        .set("VAVAZI_ZIRA_SCRIPT", korvane::testing::engine_script());
    settings::Settings s;
    settings::GbrainProfile profile;
    profile.id = "one";
    profile.name = "Eins";
    profile.url = "fake://one";
    s.gbrain_profiles.push_back(profile);
    s.default_gbrain = "one";
    use_settings(s);
  }

  /// Stores settings; without knowledge bases they get the one of SetUp.
  void use_settings(settings::Settings s) {
    if (s.gbrain_profiles.empty()) {
      settings::GbrainProfile profile;
      profile.id = "one";
      profile.name = "Eins";
      profile.url = "fake://one";
      s.gbrain_profiles.push_back(profile);
      s.default_gbrain = "one";
    }
    auto written = settings::write_settings_file(s);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  void use_brain(const json& brain) {
    std::ofstream(temp_.path() / "brain.json", std::ios::binary | std::ios::trunc) << brain.dump();
  }

  /// The program's data folder, made.
  std::filesystem::path data_dir() const {
    auto dir = temp_.path() / "data" / "Korvane";
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::filesystem::path home() const { return temp_.path() / "home"; }
  std::filesystem::path record_file() const { return temp_.path() / "engine-record.json"; }

  void write(const std::filesystem::path& path, const std::string& bytes) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::filesystem::path& path) const { return korvane::testing::read_file(path); }

  korvane::testing::ScopedTempDir temp_;
  /// Every variable an insights test changes goes through here.
  korvane::testing::ScopedEnv env_;
  korvane::testing::FakeShell shell_;
};

}  // namespace korvane::insights::testing
