/*
 * Drives the updater against a local HTTPS server: reading the feed, downloading, checking the
 * signature, replacing the program folder, writing the marker and asking for a restart. Packages
 * and manifests are made once per suite, while each test on the server gets its own program folder
 * at version 0.72.3. `Updater` remembers the update that `check` found, so its
 * `download_and_install` needs a check first; the free function takes the update as an argument
 * instead. The last test needs no server: it decides from paths, folder contents and package lists
 * whether a program gets an updater.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "platform/temp.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"
#include "support/updater_fixtures.hpp"
#include "updater/commands.hpp"
#include "updater/updater_service.hpp"
#include "updater/updater_verify.hpp"

namespace korvane::updater {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

// A global's initialiser runs before `main` starts the tests, so the private folders are set
// before any test asks for a path. Nothing reads the value, hence the attribute.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Everything below `root`: relative path -> content ("-> target" for links, "/" for folders).
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  // A missing root gives the same empty map as an empty folder; the iterator would throw on it.
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto name = entry.path().lexically_relative(root).string();
    // Links come first because `is_directory()` follows them: a link to a folder would be recorded
    // as `/` and a changed target would go unnoticed.
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "/";
    } else {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

// Describes one platform only. By default that is the one `update_target()` names; passing another
// gives a feed without a package for this system.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& target = update_target()) {
  ordered_json value = {{"version", version},
                        {"notes", "Neue Version " + version},
                        {"pub_date", "2026-01-01T00:00:00Z"},
                        {"platforms", {{target, {{"signature", signature}, {"url", url}}}}}};
  return dump_pretty(value);
}

// One HTTPS server for the whole suite, serving packages and manifests made at start.
class Updates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = std::make_unique<ScopedTempDir>();
    const auto& dir = served_->path();
    const auto root = dir / "root";
    std::filesystem::create_directories(root);
    const auto certificate = korvane::testing::make_test_certificate(dir);
    // Has to exist before the manifests, which hold full addresses taken from `server_->url`.
    server_ = std::make_unique<korvane::testing::HttpsTestServer>(root, certificate);
    ca_file_ = certificate.cert;

    korvane::testing::pack_archive(root / "good.tar.gz", R"([
      {"name": "./", "type": "dir"},
      {"name": "./korvane", "data": "#!/bin/sh\necho 0.73.0\n", "mode": 493},
      {"name": "./share/new.txt", "data": "new"},
      {"name": "./share/link", "type": "symlink", "target": "new.txt"}])");
    korvane::testing::pack_archive(root / "no-program.tar.gz",
                                   R"([{"name": "README", "data": "no program here"}])");
    auto tampered = read_file(root / "good.tar.gz");
    // Flips one bit and keeps the length, so the transfer itself completes normally and the
    // refusal comes from the signature check.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    write(root / "tampered.tar.gz", tampered);

    // The signatures differ in one respect each: `good_sig` fits its package, `legacy_sig` is made
    // with the helper's second flag set, `other_sig` uses another key on the same bytes, and
    // `bare_sig` fits a package that lacks the program. That way a refusal has a single cause.
    const auto good_sig = korvane::testing::minisign_signature(root / "good.tar.gz");
    const auto legacy_sig = korvane::testing::minisign_signature(root / "good.tar.gz", true);
    const auto [other_key, other_pub] = korvane::testing::make_signing_key(dir);
    const auto other_sig = korvane::testing::minisign_signature(root / "good.tar.gz", false, other_key);
    const auto bare_sig = korvane::testing::minisign_signature(root / "no-program.tar.gz");
    const auto good = server_->url("/good.tar.gz");
    const auto b64 = korvane::testing::base64_text;

    write(root / "latest.json", manifest("0.73.0", good, b64(good_sig)));
    // Goes in as the helper returned it, while the other manifests pass theirs through
    // `base64_text`, so this feed also covers a signature given without that extra layer.
    write(root / "legacy.json", manifest("0.73.0", good, legacy_sig));
    write(root / "same.json", manifest("0.72.3", good, b64(good_sig)));
    write(root / "older.json", manifest("0.72.0", good, b64(good_sig)));
    write(root / "prerelease.json", manifest("0.73.0-rc.1", good, b64(good_sig)));
    write(root / "other-key.json", manifest("0.73.0", good, b64(other_sig)));
    write(root / "tampered.json", manifest("0.73.0", server_->url("/tampered.tar.gz"), b64(good_sig)));
    // No package is written under `drop/` or as `absent.tar.gz`; both manifests are otherwise
    // valid, so the failure comes from the transfer.
    write(root / "drop.json", manifest("0.73.0", server_->url("/drop/good.tar.gz"), b64(good_sig)));
    write(root / "absent.json", manifest("0.73.0", server_->url("/absent.tar.gz"), b64(good_sig)));
    write(root / "no-program.json",
          manifest("0.73.0", server_->url("/no-program.tar.gz"), b64(bare_sig)));
    write(root / "plain-http.json",
          manifest("0.73.0", "http://127.0.0.1:1/good.tar.gz", b64(good_sig)));
    write(root / "no-target.json", manifest("0.73.0", good, b64(good_sig), "plan9-mips"));
    write(root / "broken.json", "{\"version\": ");
  }

  static void TearDownTestSuite() {
    // The server serves from inside `served_`, so it stops before that folder goes away.
    server_.reset();
    served_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(server_ && server_->running());
    // One level below `opt`, so that staging or backup folders made beside the program show up in
    // a snapshot of `opt`.
    install_dir_ = dir_.path() / "opt" / "korvane-app";
    write(install_dir_ / "korvane", "#!/bin/sh\necho 0.72.3\n");
    std::filesystem::permissions(install_dir_ / "korvane", std::filesystem::perms(0755));
    write(install_dir_ / "share" / "old.txt", "old");
    // Downloads go to the fallback folder, so the test can see that none is left behind.
    write(dir_.path() / "not-a-folder", "");
    // The first choice lies below a plain file and cannot be created, which forces the second,
    // `cache`, inside `dir_` where `disk()` sees it.
    auto temp = ensure_updater_temp_dir_with(dir_.path() / "not-a-folder" / "tmp",
                                             dir_.path() / "cache");
    ASSERT_TRUE(temp.ok()) << temp.error();
    temp_dir_ = *temp;
    // Called ahead of the tests so that any folder it makes is already in their `before` snapshot.
    ASSERT_TRUE(platform::private_temp_dir_in(temp_dir_).ok());
  }

  // Points the install and marker folders below `dir_`, where `disk()` sees changes.
  // `manifest_name` is not checked: one that the server lacks, such as `missing.json`, gives a
  // config whose check fails with a 404.
  UpdaterConfig config_for(const std::string& manifest_name) const {
    UpdaterConfig config;
    config.endpoint = server_->url("/" + manifest_name);
    config.public_key = korvane::testing::base64_text(read_file(korvane::testing::test_public_key()));
    config.current_version = "0.72.3";
    config.install_dir = install_dir_;
    config.marker_dir = dir_.path() / "data" / "de.talvik.korvane";
    config.test_ca_file = ca_file_;
    return config;
  }

  // Reads the manifest straight from the served folder, without a check. A check answers none for
  // 0.72.3 and 0.72.0, so this is how `same.json` and `older.json` reach the install step. ASSERT
  // macros need a void function, so a failed parse is recorded with EXPECT and an empty
  // `UpdateInfo` returned.
  UpdateInfo info_from(const std::string& manifest_name) const {
    auto info = parse_update_manifest(read_file(served_->path() / "root" / manifest_name),
                                      update_target(), "0.72.3");
    EXPECT_TRUE(info.ok()) << info.error();
    return info.ok() ? *info : UpdateInfo{};
  }

  // What must stay as it was after a refused update: the program folder, its neighbours, the
  // marker folder and the updater's temporary folder.
  std::map<std::string, std::string> disk() const { return snapshot(dir_.path()); }

  static std::unique_ptr<ScopedTempDir> served_;
  static std::unique_ptr<korvane::testing::HttpsTestServer> server_;
  static std::filesystem::path ca_file_;
  ScopedTempDir dir_;
  std::filesystem::path install_dir_;
  std::filesystem::path temp_dir_;
};

std::unique_ptr<ScopedTempDir> Updates::served_;
std::unique_ptr<korvane::testing::HttpsTestServer> Updates::server_;
std::filesystem::path Updates::ca_file_;

TEST_F(Updates, NewerSignedPackageIsInstalledThenTheProgramRestarts) {
  int restarts = 0;
  // The callback only counts, so the test sees each restart request while its own process keeps
  // running.
  Updater updater(config_for("latest.json"), [&] { ++restarts; });
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(dump_compact(update_info_to_json(**found)),
            R"({"version":"0.73.0","currentVersion":"0.72.3","body":"Neue Version 0.73.0",)"
            R"("date":"2026-01-01T00:00:00Z"})");

  std::vector<UpdateProgress> events;
  auto installed = updater.download_and_install([&](const UpdateProgress& p) { events.push_back(p); });
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(restarts, 1);

  // Compared as a whole: `share/old.txt` from `SetUp` must be gone, so the package replaces the
  // folder and is not merged into it.
  EXPECT_EQ(snapshot(install_dir_),
            (std::map<std::string, std::string>{{"korvane", "#!/bin/sh\necho 0.73.0\n"},
                                                {"share", "/"},
                                                {"share/new.txt", "new"},
                                                {"share/link", "-> new.txt"}}));
  EXPECT_EQ(std::filesystem::status(install_dir_ / "korvane").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(read_file(dir_.path() / "data/de.talvik.korvane/pending_update.json"),
            R"({"expectedVersion":"0.73.0"})");
  // No staging or old folder beside the program, no download left.
  EXPECT_EQ(snapshot(dir_.path() / "opt").size(), 5u);
  // Empty folders may stay; a leftover download would show its content instead of `/`.
  for (const auto& [name, content] : snapshot(temp_dir_)) EXPECT_EQ(content, "/") << name;

  // Progress: the announced size, the bytes in pieces, then the end.
  const auto size = std::filesystem::file_size(served_->path() / "root/good.tar.gz");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, UpdateProgress::Kind::Started);
  EXPECT_EQ(events.front().content_length, size);
  EXPECT_EQ(events.back().kind, UpdateProgress::Kind::Finished);
  std::uint64_t received = 0;
  // Skips the first and last event; with three events only index 1 is visited. Writing `i + 1 <`
  // avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, UpdateProgress::Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, size);

  // After the restart the marker confirms the version that now runs.
  EXPECT_EQ(dump_compact(update_verification_to_json(
                **consume_update_verification_in(dir_.path() / "data/de.talvik.korvane", "0.73.0"))),
            R"({"outcome":"success"})");

  // The update is used up: nothing is pending any more.
  EXPECT_EQ(updater.download_and_install(nullptr).error(), "update install failed: no update is pending");
  // Still one: the refused second call must not ask for a restart again.
  EXPECT_EQ(restarts, 1);
}

TEST_F(Updates, LegacySignatureIsAcceptedToo) {
  auto installed = download_and_install(config_for("legacy.json"), info_from("legacy.json"), nullptr);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(install_dir_ / "korvane"), "#!/bin/sh\necho 0.73.0\n");
}

// The rows stop the update at different points: version comparison, transfer, signature and
// contents of the package. Wherever it stops, the folder tree must equal the snapshot taken just
// before.
TEST_F(Updates, RefusedPackagesChangeNothingOnDisk) {
  struct Row {
    const char* name;
    std::string manifest;
    std::string error;
  };
  const Row rows[] = {
      {"signed with another key", "other-key.json",
       "update signature check failed: the signature was made with another key"},
      {"package changed after signing", "tampered.json",
       "update signature check failed: the signature does not match the package"},
      {"manifest for an older version", "older.json",
       "update install failed: version 0.72.0 is not newer than the running version 0.72.3"},
      {"manifest for the running version", "same.json",
       "update install failed: version 0.72.3 is not newer than the running version 0.72.3"},
      {"server drops the connection", "drop.json",
       "update download failed: curl: (18) transfer closed with"},
      {"package missing on the server", "absent.json",
       "update download failed: curl: (22) The requested URL returned error: 404"},
      {"signed package without the program", "no-program.json",
       "update install failed: the package does not hold the program korvane"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = disk();
    std::vector<UpdateProgress> events;
    auto installed = download_and_install(config_for(row.manifest), info_from(row.manifest),
                                          [&](const UpdateProgress& p) { events.push_back(p); });
    ASSERT_FALSE(installed.ok());
    // Only the start is compared: curl ends its message about the dropped transfer with a count of
    // missing bytes.
    EXPECT_EQ(installed.error().substr(0, row.error.size()), row.error) << installed.error();
    EXPECT_EQ(disk(), before);
    // A complete download is not enough for `Finished`: the package of `no-program.json` arrives
    // whole and correctly signed and still must not report it.
    for (const auto& event : events) EXPECT_NE(event.kind, UpdateProgress::Kind::Finished);
  }
}

TEST_F(Updates, FailedInstallDoesNotRestartAndCanBeRetried) {
  int restarts = 0;
  Updater updater(config_for("tampered.json"), [&] { ++restarts; });
  ASSERT_TRUE(updater.check().ok());
  EXPECT_FALSE(updater.download_and_install(nullptr).ok());
  // The failed call keeps the update pending, so this one gets as far as the signature again. Had
  // it been dropped, the error would be that no update is pending.
  auto again = updater.download_and_install(nullptr);
  EXPECT_EQ(again.error().rfind("update signature check failed: ", 0), 0u) << again.error();
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(read_file(install_dir_ / "korvane"), "#!/bin/sh\necho 0.72.3\n");
}

TEST_F(Updates, MarkerThatCannotBeWrittenPutsTheOldProgramBack) {
  auto config = config_for("latest.json");
  // A folder cannot be created below a plain file, even by root, whom missing write rights would
  // not stop.
  write(dir_.path() / "blocked", "a file where the marker folder should be");
  config.marker_dir = dir_.path() / "blocked" / "de.talvik.korvane";
  const auto before = disk();
  auto installed = download_and_install(config, info_from("latest.json"), nullptr);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().rfind("update install failed: write marker failed: ", 0), 0u)
      << installed.error();
  EXPECT_EQ(disk(), before);
}

TEST_F(Updates, CheckAnswers) {
  struct Row {
    const char* name;
    std::string endpoint;  ///< a manifest name on the server, or a whole address
    // False drops the test certificate from the config, so curl has no reason to accept the
    // server.
    bool trust_server;
    std::string answer;    ///< the version offered, "none", or the start of the error
  };
  const Row rows[] = {
      {"newer version", "latest.json", true, "0.73.0"},
      {"newer pre-release", "prerelease.json", true, "0.73.0-rc.1"},
      {"same version", "same.json", true, "none"},
      {"older version", "older.json", true, "none"},
      {"manifest that is not JSON", "broken.json", true,
       "update check failed: the update manifest is invalid: "},
      {"no package for this system", "no-target.json", true,
       "update check failed: the update manifest has no package for " + update_target()},
      {"package over plain http", "plain-http.json", true,
       "update check failed: the update manifest is invalid: the package address is not an https address"},
      {"no manifest on the server", "missing.json", true,
       "update check failed: curl: (22) The requested URL returned error: 404"},
      {"certificate nobody vouches for", "latest.json", false,
       "update check failed: curl: (60) SSL certificate problem"},
      {"feed over plain http", "http://127.0.0.1:1/latest.json", true,
       "update check failed: the feed is not an https address"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = config_for(row.endpoint);
    // A whole address replaces the one built from the server. The plain http row expects an error
    // about the scheme, not about a connection to port 1.
    if (row.endpoint.find("://") != std::string::npos) config.endpoint = row.endpoint;
    if (!row.trust_server) config.test_ca_file.reset();
    auto found = check_for_update(config);
    // Folds three outcomes into one text: a failed check gives its error, an empty optional gives
    // `none`, an offer gives its version. `prerelease.json` gives `0.73.0-rc.1`, which counts as
    // newer than 0.72.3.
    std::string answer = !found.ok() ? found.error() : *found ? (*found)->version : "none";
    EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer) << answer;
  }
}

TEST_F(Updates, PagesCheckAndInstallThroughTheDispatcher) {
  // Also holds for `tampered.json`, whose package differs from this one by a single bit and not in
  // length.
  const auto size = std::filesystem::file_size(served_->path() / "root/good.tar.gz");
  struct Row {
    const char* name;
    std::optional<std::string> manifest;  ///< none: the program offers no updater
    // Compared in full. The keys stand in alphabetical order because plain `json` sorts them,
    // whereas the direct call in the first test keeps insertion order.
    std::string check;                    ///< the answer to "updater.check"
    std::string install;                  ///< the start of the answer to the install
    bool installed;                       ///< restart asked, new program in place
    const char* unavailable = nullptr;    ///< without an updater: the reason found at start
  };
  const std::string by_package =
      "error: updates are not available: the package system installed this program; update the "
      "korvane package with it";
  const std::string no_updater =
      "error: updates are not available: the program does not run from an installed program "
      "folder";
  const Row rows[] = {
      {"newer signed package", "latest.json",
       R"({"body":"Neue Version 0.73.0","currentVersion":"0.72.3","date":"2026-01-01T00:00:00Z",)"
       R"("version":"0.73.0"})",
       "null", true},
      {"package changed after signing", "tampered.json",
       R"({"body":"Neue Version 0.73.0","currentVersion":"0.72.3","date":"2026-01-01T00:00:00Z",)"
       R"("version":"0.73.0"})",
       "error: update signature check failed: the signature does not match the package", false},
      {"nothing newer", "same.json", "null", "error: update install failed: no update is pending",
       false},
      {"feed that cannot be read", "missing.json",
       "error: update check failed: curl: (22) The requested URL returned error: 404",
       "error: update install failed: no update is pending", false},
      {"running from a build folder", std::nullopt, no_updater, no_updater, false},
      {"installed by the package system", std::nullopt, by_package, by_package, false,
       "the package system installed this program; update the korvane package with it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have installed 0.73.0 into the same folder, which lasts for the whole
    // test.
    write(install_dir_ / "korvane", "#!/bin/sh\necho 0.72.3\n");
    korvane::testing::AppFixture app;
    // Without a manifest the updater stays unset, and both commands must answer with a reason: the
    // one stored in `unavailable`, or a default when that is not set either.
    if (row.manifest) app.state.updater.updater = make_updater(app.shell, config_for(*row.manifest));
    if (row.unavailable) app.state.updater.unavailable = row.unavailable;
    const core::Dispatcher dispatcher({&updater_commands()});
    // Three outcomes become text: no result from the dispatcher gives `unknown`, a good result its
    // JSON, a failure its message after `error: `. The caller is named `main`, which the progress
    // events below must target.
    const auto answer = [&](const char* command) {
      auto result = dispatcher.dispatch(app.handle, core::Call{command, json::object(), "main"});
      if (!result) return std::string("unknown");
      return result->ok() ? result->value().dump() : "error: " + result->error();
    };

    EXPECT_EQ(answer("updater.check"), row.check);
    // Must follow the check on the same `app`, since the install takes the update which that check
    // found.
    const auto installed = answer("updater.download_and_install");
    EXPECT_EQ(installed.substr(0, row.install.size()), row.install) << installed;
    EXPECT_EQ(read_file(install_dir_ / "korvane"),
              row.installed ? "#!/bin/sh\necho 0.73.0\n" : "#!/bin/sh\necho 0.72.3\n");
    // The restart starts the program file in its folder, which now holds the new version.
    EXPECT_EQ(app.shell.restart_program,
              row.installed ? std::optional(install_dir_ / "korvane") : std::nullopt);

    // Progress goes to the calling window only, to pages that listen already.
    std::uint64_t received = 0;
    std::vector<std::string> kinds;
    for (const auto& event : app.shell.events) {
      EXPECT_EQ(event.target, std::optional<std::string>("main"));
      EXPECT_EQ(event.name, "updater-progress");
      EXPECT_EQ(event.delivery, platform::Delivery::DropUnlessListened);
      const std::string kind = event.payload.at("event");
      // Repeats in a row collapse, so Started, Progress, Progress, Finished becomes three entries:
      // the number of pieces depends on the transfer. A kind that returns later is still added and
      // would break the comparison.
      if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
      if (kind == "Started") {
        EXPECT_EQ(event.payload.at("data").at("contentLength"), size);
      } else if (kind == "Progress") {
        received += event.payload.at("data").at("chunkLength").get<std::uint64_t>();
      }
    }
    if (row.installed) {
      EXPECT_EQ(kinds, (std::vector<std::string>{"Started", "Progress", "Finished"}));
      EXPECT_EQ(received, size);
    } else if (row.manifest && *row.manifest == "tampered.json") {
      // The package arrives before its signature is refused, so pieces are reported but no end.
      EXPECT_EQ(kinds, (std::vector<std::string>{"Started", "Progress"}));
    } else {
      EXPECT_TRUE(kinds.empty());
    }
  }
}

// A program folder as `cmake --install` lays it out.
void install_program_folder(const std::filesystem::path& dir, const std::string& program) {
  // The rows below treat these files as the program's own; a file beside them, as in `stray`,
  // makes the folder unfit for an updater. The program file's name may vary, as in `opt/kv` with
  // `korvane-bin`.
  write(dir / program, "program");
  write(dir / "korvane-guard", "guard");
  write(dir / "icon-128.png", "PNG");
  write(dir / "skill/SKILL.md", "skill");
  write(dir / "share/applications/de.talvik.korvane.desktop", "[Desktop Entry]");
  for (const char* size : {"32x32", "128x128", "256x256"}) {
    write(dir / "share/icons/hicolor" / size / "apps/de.talvik.korvane.png", "PNG");
  }
  write(dir / "share/metainfo/de.talvik.korvane.metainfo.xml", "<component/>");
}

TEST(UpdaterSettings, OnlyAnInstalledProgramFolderGetsAnUpdater) {
  ScopedTempDir dir;
  const auto root = dir.path();
  // Marks `build` as a build folder. `build/bin/out/korvane` must be refused too, so the search
  // has to go up through the parents. The programs named there are never created; the path is
  // enough.
  write(root / "build" / "CMakeCache.txt", "");
  install_program_folder(root / "opt/korvane", "korvane");
  install_program_folder(root / "opt/kv", "korvane-bin");
  install_program_folder(root / "deb/opt/korvane", "korvane");
  std::filesystem::create_directories(root / "copied");
  // Same contents as in `deb`, but no package list names this path, so the copy may update itself.
  std::filesystem::copy(root / "deb/opt/korvane", root / "copied/korvane",
                        std::filesystem::copy_options::recursive);
  // A user who installed into ~/.local: the folder also holds everything else there.
  install_program_folder(root / "home/.local", "korvane");
  write(root / "home/.local/share/keyrings/login.keyring", "secret");
  install_program_folder(root / "stray", "korvane");
  // `hicolor` itself is expected, but 48x48 is not among the sizes laid out above, so the check
  // has to look at single files and not just at the top folders.
  write(root / "stray/share/icons/hicolor/48x48/apps/other.png", "PNG");
  // The package system's file list names the program of deb/.
  const auto dpkg = root / "var/lib/dpkg/info";
  write(dpkg / "korvane.list", "/.\n/opt\n" + (root / "deb/opt/korvane").string() + "\n" +
                                   (root / "deb/opt/korvane/korvane").string() + "\n");
  // Lists the program of `opt/korvane` under a different package. The first row must still get its
  // updater, so only the list of the program's own package counts.
  write(dpkg / "other.list", (root / "opt/korvane/korvane").string() + "\n");

  const auto config = config::create_generated_context().value();
  const std::string build = "the program does not run from an installed program folder";
  struct Row {
    const char* name;
    std::filesystem::path program;
    // Set even for folders that are refused later: `install_dir_of` returns `gone`, which does not
    // exist, and leaves judging the contents to `updater_config_for`.
    std::optional<std::filesystem::path> install_dir;  ///< what install_dir_of finds
    std::string refused;                               ///< why there is no updater, or empty
  };
  const Row rows[] = {
      {"program in its own folder", root / "opt/korvane/korvane", root / "opt/korvane", ""},
      {"program under another name", root / "opt/kv/korvane-bin", root / "opt/kv", ""},
      {"copy of the package system's folder", root / "copied/korvane/korvane",
       root / "copied/korvane", ""},
      {"program in a build folder", root / "build/korvane", std::nullopt, build},
      {"program deeper in a build folder", root / "build/bin/out/korvane", std::nullopt, build},
      {"relative path", "opt/korvane/korvane", std::nullopt, build},
      {"no path", "", std::nullopt, build},
      {"installed by the package system", root / "deb/opt/korvane/korvane",
       root / "deb/opt/korvane",
       "the package system installed this program; update the korvane package with it"},
      {"folder shared with other programs", root / "home/.local/korvane", root / "home/.local",
       "the program folder " + (root / "home/.local").string() +
           " holds share/keyrings/login.keyring, which is not the program's; an update would "
           "remove it"},
      {"a file beside the program's own", root / "stray/korvane", root / "stray",
       "the program folder " + (root / "stray").string() +
           " holds share/icons/hicolor/48x48/apps/other.png, which is not the program's; an "
           "update would remove it"},
      {"folder that is not there", root / "gone/korvane", root / "gone",
       "the program folder " + (root / "gone").string() +
           " cannot be read: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(install_dir_of(row.program), row.install_dir);
    auto settings = updater_config_for(config, row.program, dpkg);
    ASSERT_EQ(settings.ok(), row.refused.empty()) << (settings.ok() ? "" : settings.error());
    if (!settings.ok()) {
      EXPECT_EQ(settings.error(), row.refused);
      continue;
    }
    EXPECT_EQ(settings->install_dir, *row.install_dir);
    EXPECT_EQ(settings->program_name, row.program.filename());
    EXPECT_EQ(settings->endpoint, config.updater_endpoints.front());
    EXPECT_EQ(settings->public_key, config.updater_pubkey);
    // Written out, not taken from `config`, so it has to follow when the program's version
    // changes.
    EXPECT_EQ(settings->current_version, "0.72.3");
    EXPECT_EQ(settings->marker_dir, korvane::testing::private_folders().marker);
    // Settings for a real program must not carry the extra certificate file that the server tests
    // rely on.
    EXPECT_FALSE(settings->test_ca_file);
  }

  // The package system's list may name the program by another path to the same file.
  std::filesystem::create_directory_symlink(root / "deb/opt", root / "opt-link");
  // The list holds `deb/opt/korvane/korvane` while the call passes `opt-link/korvane/korvane`, so
  // comparing the text alone would miss it.
  EXPECT_TRUE(installed_by_package_system(root / "opt-link/korvane/korvane", "korvane", dpkg));
  EXPECT_FALSE(installed_by_package_system(root / "deb/opt/korvane/korvane", "other", dpkg));
  // Without a dpkg folder, as on systems with other package managers, the answer is no and not an
  // error.
  EXPECT_FALSE(installed_by_package_system(root / "deb/opt/korvane/korvane", "korvane",
                                           root / "no-dpkg"));

  // The test program itself runs from the build folder.
  const auto self = running_program_path();
  ASSERT_TRUE(self.is_absolute()) << self;
  EXPECT_FALSE(install_dir_of(self));

  // A configuration without a feed or with a broken key offers no updater either.
  const auto program = root / "opt/korvane/korvane";
  // Changes go into copies of `config`, and the program is the one accepted in the first row, so a
  // refusal can only come from the altered field.
  auto no_feed = config;
  no_feed.updater_endpoints.clear();
  EXPECT_EQ(updater_config_for(no_feed, program, dpkg).error(), "no update feed is configured");
  auto bad_key = config;
  bad_key.updater_pubkey = "bm90IGEga2V5";
  EXPECT_FALSE(updater_config_for(bad_key, program, dpkg).ok());
}

}  // namespace
}  // namespace korvane::updater
