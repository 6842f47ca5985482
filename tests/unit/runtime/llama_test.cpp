/*
 * Covers the llama-server installation from path and address building through unpacking to the
 * finished folder. Archives are zipped by a Python script from a JSON layout and served by a local
 * download server together with a release record that names their digest. Each installation test
 * publishes such a pair first, then installs and checks the result, the events and that no
 * temporary file stays behind. The tests share one private data folder, so the fixture clears the
 * llama folder around each of them.
 */
#include "runtime/llama.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "runtime/archive.hpp"
#include "platform/temp.hpp"
#include "runtime/digest.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"
#include "support/speech_fixtures.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::DownloadServer;
using korvane::testing::FakeShell;
using korvane::testing::ScopedTempDir;
using korvane::testing::private_folders;
using korvane::testing::read_file;

// Set while the program's globals are initialised, before a test asks for a folder. The value
// itself is never read.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// `layout` is a JSON array of members, each with a name and either data or a link target, and
// optionally a mode. A failing script fails the test.
void make_zip(const fs::path& out, const std::string& layout) {
  korvane::testing::run_or_fail(korvane::testing::python3(),
                                {korvane::testing::fixture_path("downloads/make_zip.py").string(),
                                 out.string(), layout});
}

TEST(LlamaPaths, LieInTheDataFolderAndTouchNothing) {
  const auto data = private_folders().data;
  EXPECT_EQ(llama_bin_dir(), data / "llama" / "bin");
  EXPECT_EQ(llama_server_exe_path(), data / "llama" / "bin" / "build" / "bin" / "llama-server");
  // On Windows the program lies directly in bin and ends in .exe, without the build/bin folders
  // used above.
  EXPECT_EQ(llama_server_exe_path_in("/d", platform::Os::Windows), fs::path("/d/llama/bin/llama-server.exe"));
  EXPECT_FALSE(fs::exists(data / "llama"));
  const auto windows = llama_release(platform::Os::Windows);
  EXPECT_EQ(llama_release_url({"https://host", "", ""}, windows),
            "https://host/ggml-org/llama.cpp/releases/download/b9949/llama-b9949-bin-win-cpu-x64.zip");
}

TEST(Archive, UnpacksASafeArchiveAndRefusesEscapes) {
  ScopedTempDir dir;
  // The fourth row looks harmless as plain text: x/../up/escape is up/escape, yet up itself points
  // to the folder above. A member whose own name climbs out counts as ToolFailed and not as
  // Unsafe.
  const struct {
    const char* name;
    std::string layout;
    std::optional<UnpackFailure::Kind> failure;
  } rows[] = {
      {"files and a link inside",
       R"([{"name":"a/b.txt","data":"x"},{"name":"a/c","link":"b.txt"}])", std::nullopt},
      {"an absolute link", R"([{"name":"a","link":"/etc/passwd"}])", UnpackFailure::Kind::Unsafe},
      {"a link climbing out", R"([{"name":"a/b","link":"../../outside"}])", UnpackFailure::Kind::Unsafe},
      {"a link out through another link",
       R"([{"name":"up","link":".."},{"name":"x/y","link":"../up/escape"}])", UnpackFailure::Kind::Unsafe},
      {"a member climbing out", R"([{"name":"../escape.txt","data":"x"}])", UnpackFailure::Kind::ToolFailed},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto archive = dir.path() / ("a" + std::to_string(++n) + ".zip");
    make_zip(archive, row.layout);
    // Each row gets a fresh staging folder, because a refused archive must take its folder with
    // it.
    auto staging = make_staging_dir(dir.path() / "stage", "s-");
    ASSERT_TRUE(staging.ok());
    const auto failure = unpack_archive_checked(archive, *staging);
    if (!row.failure) {
      EXPECT_FALSE(failure) << failure->detail;
      // a/c is the link, so reading x through it shows that both the file and the link arrived.
      EXPECT_EQ(read_file(*staging / "a" / "c"), "x");
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->kind, *row.failure) << failure->detail;
      EXPECT_FALSE(fs::exists(*staging));
    }
    // From a staging folder inside stage, ../escape.txt would land in stage; the folder above it
    // is checked as well.
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "stage" / "escape.txt"));
  }
  // Starts with the signature of a zip entry, but no valid entry follows.
  std::ofstream(dir.path() / "broken.zip") << "PK\x03\x04 not really";
  auto staging = make_staging_dir(dir.path() / "stage", "s-");
  const auto broken = unpack_archive_checked(dir.path() / "broken.zip", *staging);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->kind, UnpackFailure::Kind::ToolFailed);
}

class LlamaInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(private_folders().data / "llama");
    server_.emplace(root_.path());
    // All three addresses lead to the one local server, so archive and release record both come
    // from root_.
    hosts_ = {server_->url(), server_->url(), server_->url()};
  }
  void TearDown() override { fs::remove_all(private_folders().data / "llama"); }

  // The release archive and its record with the archive's digest (or a wrong one).
  void publish(const std::string& layout, bool right_digest = true) {
    // The file carries the name the installation asks for. The digest is taken after zipping, from
    // the bytes that will be served.
    const auto asset = root_.path() / llama_release().asset;
    make_zip(asset, layout);
    const auto digest = right_digest ? sha256_file(asset).value() : std::string(64, 'f');
    // Another asset with another digest stands first, so the right entry has to be found by its
    // name and not by its position.
    std::ofstream(root_.path() / "release-b9949.json")
        << R"({"assets":[{"name":"other.zip","digest":"sha256:)" << std::string(64, '0')
        << R"("},{"name":")" << llama_release().asset << R"(","digest":"sha256:)" << digest << R"("}]})";
  }

  bool temp_is_clean() const {
    // Any entry counts as a leftover, even an empty folder; the first one found is named in the
    // failure.
    for (const auto& inner : fs::recursive_directory_iterator(platform::private_temp_dir().value())) {
      ADD_FAILURE() << "left behind: " << inner.path();
      return false;
    }
    return true;
  }

  // Declared before server_ and so destroyed after it: the served folder outlives the server.
  ScopedTempDir root_;
  std::optional<DownloadServer> server_;
  DownloadHosts hosts_;
  FakeShell shell_;
};

TEST_F(LlamaInstallTest, InstallsTheProgramFromTheCheckedArchive) {
  publish(R"([{"name":"build/bin/llama-server","data":"#!/bin/sh\n","mode":"755"},
              {"name":"build/bin/libllama.so","data":"lib"}])");
  ASSERT_TRUE(install_llama_binaries(shell_, "transcribe-progress", hosts_).ok());
  const auto program = llama_server_exe_path();
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  // The archive gives the program mode 755, and without the execute bit it could not be started.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_TRUE(fs::exists(llama_bin_dir() / "build" / "bin" / "libllama.so"));
  ASSERT_FALSE(shell_.events.empty());
  EXPECT_EQ(shell_.events.back().payload,
            (json{{"phase", "binary"}, {"pct", 100}, {"note", "llama-server wird geladen"}}));
  EXPECT_TRUE(temp_is_clean());
  // The staging folder must be gone from beside bin once the installation is done.
  for (const auto& entry : fs::directory_iterator(private_folders().data / "llama")) {
    EXPECT_EQ(entry.path().filename(), "bin");
  }

  // In place: nothing is fetched, no event.
  shell_.events.clear();
  // Clears the record of the first installation, so that requests() below shows what the second
  // call fetches.
  fs::remove(root_.path() / "requests.log");
  ASSERT_TRUE(install_llama_binaries(shell_, "transcribe-progress", hosts_).ok());
  EXPECT_TRUE(shell_.events.empty());
  EXPECT_EQ(server_->requests(), "");
}

TEST_F(LlamaInstallTest, RefusesWrongDigestsMissingProgramsAndUnsafeArchives) {
  const std::string asset = llama_release().asset;
  const struct {
    const char* name;
    std::string layout;
    bool right_digest;
    std::string error;
  } rows[] = {
      {"tampered archive", R"([{"name":"build/bin/llama-server","data":"x"}])", false,
       "Checksumme stimmt nicht: " + asset + ": erwartet " + std::string(64, 'f')},
      {"program in another folder", R"([{"name":"llama/llama-server","data":"x"}])", true,
       "Entpacken der llama-Binaries fehlgeschlagen (llama-server fehlt im Zielverzeichnis)"},
      {"a link leading out",
       R"([{"name":"build/bin/llama-server","data":"x"},{"name":"build/bin/lib","link":"/usr/lib"}])", true,
       "Entpacken der llama-Binaries fehlgeschlagen"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    publish(row.layout, row.right_digest);
    const auto result = install_llama_binaries(shell_, "transcribe-progress", hosts_);
    ASSERT_FALSE(result.ok());
    // Compares the beginning of the message, which may go on after the row's text.
    EXPECT_EQ(result.error().substr(0, row.error.size()), row.error);
    EXPECT_FALSE(fs::exists(llama_bin_dir()));
    EXPECT_TRUE(temp_is_clean());
  }
  // Neither pinned nor published: over plain HTTP the archive never counts.
  publish(R"([{"name":"build/bin/llama-server","data":"#!/bin/sh\n","mode":"755"}])");
  std::ofstream(root_.path() / "release-b9949.json", std::ios::trunc) << R"({"assets":[]})";
  const auto unchecked = install_llama_binaries(shell_, "transcribe-progress", hosts_);
  ASSERT_FALSE(unchecked.ok());
  EXPECT_EQ(unchecked.error(), "Download fehlgeschlagen (llama-server wird geladen): Adresse nicht erlaubt (nur HTTPS)");
  EXPECT_FALSE(fs::exists(llama_bin_dir()));
  EXPECT_TRUE(temp_is_clean());

  // With the archive gone the answer stays the same, so the refusal does not depend on whether
  // there is something to download.
  fs::remove(root_.path() / asset);
  const auto missing = install_llama_binaries(shell_, "transcribe-progress", hosts_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Download fehlgeschlagen (llama-server wird geladen): Adresse nicht erlaubt (nur HTTPS)");
}

}  // namespace
}  // namespace korvane::runtime
