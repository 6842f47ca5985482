#pragma once
// The speech tests' folders and server: the stand-in llama-server in the private data folder on a
// free port, its record of command lines and requests, and helpers to read them.

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/speech_server.hpp"
#include "base/json.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"
#include "support/speech_fixtures.hpp"

namespace korvane::audio::testing {

namespace fs = std::filesystem;

inline SpeechServerSettings test_settings(std::chrono::milliseconds deadline = korvane::testing::kWaitLimit) {
  auto settings = SpeechServerSettings::for_program();
  settings.port = korvane::testing::free_port();
  settings.health_deadline = deadline;
  return settings;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(korvane::testing::private_folders().data / "llama");
    fs::remove_all(korvane::testing::private_folders().state);
  }
  void TearDown() override {
    if (server_) stop_transcribe_server(*server_);
    fs::remove_all(korvane::testing::private_folders().data / "llama");
  }

  // The stand-in with its models; `env` adds behaviour (KORVANE_FAKE_LLAMA_*).
  TranscribeServer& install(std::map<std::string, std::string> env = {},
                            std::chrono::milliseconds deadline = korvane::testing::kWaitLimit,
                            bool models = true) {
    server_.emplace(test_settings(deadline));
    env.emplace("KORVANE_FAKE_LLAMA_RECORD", record_.string());
    korvane::testing::install_stand_in_llama(server_->settings().program(), env);
    if (models) korvane::testing::install_speech_models(server_->settings().data_dir);
    return *server_;
  }

  // The stand-in's record: one JSON object per line.
  std::vector<json> records(const char* key) const {
    std::vector<json> out;
    std::istringstream lines(korvane::testing::read_file(record_));
    for (std::string line; std::getline(lines, line);) {
      auto value = parse_json(line);
      if (value.ok() && value->contains(key)) out.push_back(*value);
    }
    return out;
  }

  korvane::testing::ScopedTempDir dir_;
  fs::path record_ = dir_.path() / "llama-record.jsonl";
  std::optional<TranscribeServer> server_;
};

}  // namespace korvane::audio::testing
