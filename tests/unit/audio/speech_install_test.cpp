/*
 * Tests the download of the transcription program and its two model files against a local web
 * server. Set-up builds the served files with their checksums, points the download hosts at that
 * server and creates a TranscribeServer on a free port. install_transcription then fills the
 * private data folder and reports through the fake shell, whose recorded events are reduced to a
 * list of phases. The last test takes the command dispatcher instead, so there the hosts travel in
 * environment variables.
 */
#include "audio/speech_install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state.hpp"
#include "audio/commands.hpp"
#include "config/app_config.hpp"
#include "core/dispatcher.hpp"
#include "runtime/digest.hpp"
#include "runtime/download.hpp"
#include "speech_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;
using testing::SpeechTest;

// Initialised at namespace scope so that the private folders are in force before a test body asks
// for a path.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

class SpeechInstallTest : public SpeechTest {
 protected:
  void SetUp() override {
    // The base set-up must run first: it removes the private llama folder, so files from another
    // test cannot pass for an existing install.
    SpeechTest::SetUp();
    const auto& root = files_.path();
    korvane::testing::run_or_fail(
        korvane::testing::python3(),
        {korvane::testing::fixture_path("downloads/make_zip.py").string(),
         (root / runtime::llama_release().asset).string(),
         R"([{"name":"build/bin/llama-server","data":"#!/bin/sh\n","mode":"755"}])"});
    // Over plain HTTP the archive counts only with its published digest.
    std::ofstream(root / "release-b9949.json")
        << R"({"assets":[{"name":")" << runtime::llama_release().asset << R"(","digest":"sha256:)"
        << runtime::sha256_file(root / runtime::llama_release().asset).value() << R"("}]})";
    // Four bytes "GGUF" plus 200000 filler bytes make the 200004 that the first test expects as
    // the size of the installed model.
    std::ofstream(root / "Voxtral-Mini-3B-2507-Q4_K_M.gguf") << "GGUF" << std::string(200000, 'm');
    std::ofstream(root / "mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf") << "GGUF" << std::string(90000, 'e');
    // The streams above are temporaries that close at the end of their statements, so these
    // digests cover the complete files.
    for (const char* name : {"Voxtral-Mini-3B-2507-Q4_K_M.gguf", "mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf"}) {
      std::ofstream(root / (std::string(name) + ".sha256")) << runtime::sha256_file(root / name).value();
    }
    web_.emplace(root);
    hosts_ = {web_->url(), web_->url(), web_->url("/redirect")};
    server_.emplace(testing::test_settings());
  }

  // Joins neighbouring events of one phase: binary, binary, model becomes binary, model. A phase
  // that came back after another one would be listed twice, so a comparison also checks the order.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& event : shell_.events) {
      EXPECT_EQ(event.name, "transcribe-progress");
      if (out.empty() || out.back() != event.payload["phase"]) out.push_back(event.payload["phase"]);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the web server goes before the folder it serves.
  korvane::testing::ScopedTempDir files_;
  std::optional<korvane::testing::DownloadServer> web_;
  runtime::DownloadHosts hosts_;
  korvane::testing::FakeShell shell_;
};

TEST_F(SpeechInstallTest, FetchesWhatIsMissingOnceWithProgressPerPhase) {
  const auto& s = server_->settings();
  ASSERT_TRUE(install_transcription(shell_, *server_, hosts_).ok());
  EXPECT_EQ(phases(), (std::vector<std::string>{"binary", "model", "mmproj"}));
  EXPECT_EQ(shell_.events.back().payload,
            (json{{"phase", "mmproj"}, {"pct", 100}, {"note", "Audio-Encoder wird geladen (~0,7 GB)"}}));
  EXPECT_TRUE(is_present(s.program()));
  EXPECT_EQ(korvane::testing::read_file(s.model()).size(), 200004u);
  EXPECT_TRUE(is_present(s.encoder()));
  for (const auto& entry : fs::recursive_directory_iterator(s.data_dir / "llama")) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }

  // Cleared so that the list holds the second run alone, which finds all three files in place and
  // must emit nothing.
  shell_.events.clear();
  ASSERT_TRUE(install_transcription(shell_, *server_, hosts_).ok());
  EXPECT_TRUE(shell_.events.empty());

  // Only the encoder missing: only its phase.
  fs::remove(s.encoder());
  ASSERT_TRUE(install_transcription(shell_, *server_, hosts_).ok());
  EXPECT_EQ(phases(), std::vector<std::string>{"mmproj"});
}

TEST_F(SpeechInstallTest, ATamperedModelIsRefusedAndLaterPhasesAreNotTried) {
  // Replaces the checksum written by set-up while the served model stays as it was, so the
  // mismatch comes from the digest alone.
  std::ofstream(files_.path() / "Voxtral-Mini-3B-2507-Q4_K_M.gguf.sha256") << std::string(64, 'c');
  const auto result = install_transcription(shell_, *server_, hosts_);
  ASSERT_FALSE(result.ok());
  // rfind with position 0 is a prefix test; the rest of the message, after the expected digest, is
  // left open.
  EXPECT_EQ(result.error().rfind("Checksumme stimmt nicht: voxtral-mini-3b.gguf: erwartet " + std::string(64, 'c'), 0), 0u)
      << result.error();
  EXPECT_FALSE(fs::exists(server_->settings().model()));
  EXPECT_FALSE(fs::exists(runtime::part_path(server_->settings().model())));
  // No "mmproj" here: the failed model ends the run before the encoder is tried.
  EXPECT_EQ(phases(), (std::vector<std::string>{"binary", "model"}));
}

TEST_F(SpeechInstallTest, AFaultInTheInstallNamesItsTask) {
  // A progress event that cannot go out is a fault in the command's blocking part: the page gets
  // the task's description, not the bare message of the fault.
  struct BrokenShell : korvane::testing::FakeShell {
    void emit(std::string, json) override { throw std::runtime_error("Ereigniskanal zu"); }
  };
  // The dispatcher call has no parameter for the hosts, so they are set in the environment for the
  // length of this test.
  korvane::testing::ScopedEnv env;
  env.set("KORVANE_RELEASE_HOST", hosts_.release)
      .set("KORVANE_RELEASE_API_HOST", hosts_.release_api)
      .set("KORVANE_MODEL_HUB_HOST", hosts_.model_hub);
  BrokenShell shell;
  app::SharedState state;
  config::AppConfig config = config::create_generated_context().value();
  core::AppHandle app{shell, state, config};
  const core::Dispatcher dispatcher({&audio_commands()});
  auto answer = dispatcher.dispatch(app, core::Call{"install_transcription", json::object(), "main"});
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "Task install_transcription mit unbehandeltem Fehler beendet: Ereigniskanal zu");
}

}  // namespace
}  // namespace korvane::audio
