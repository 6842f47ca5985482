/*
 * Checks the download and installation of the current and the legacy Bun, from release names and
 * digests to the files left on disk. The fixture serves archives built on the spot from a local
 * HTTPS server, and points Discovery and BunSources at private folders. A test first serves an
 * archive, then sets a pin or a published list, then installs and inspects the target and any
 * leftovers. Pins have to be set before sources() is called, since it copies them.
 */
#include "runtime/bun_install.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "runtime/digest.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"
#include "support/speech_fixtures.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::FakeShell;
using korvane::testing::ScopedTempDir;
using korvane::testing::read_file;

// Initialising this variable switches to the private folders before the tests below use them, and
// leftovers() searches their tmp folder. The value itself is not read.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// Must stay equal to the data written by program_at(), because the tests compare the installed
// file with it byte for byte.
constexpr const char* kProgram = "#!/bin/sh\necho 1.2.20\n";

// The processor name as uname gives it, the same kind of text that current_bun_release() takes.
std::string machine() {
  struct utsname names {};
  ::uname(&names);
  return names.machine;
}

void make_zip(const fs::path& out, const std::string& layout) {
  fs::create_directories(out.parent_path());
  // The layout is a JSON list of members, passed to the Python script as one argument.
  korvane::testing::run_or_fail(korvane::testing::python3(),
                                {korvane::testing::fixture_path("downloads/make_zip.py").string(),
                                 out.string(), layout});
}

// One archive member: the program at `name` (in the archive's folder unless it holds a "/").
std::string program_at(const std::string& name) {
  // In a raw string the \n stays as two characters, and it becomes a line break only when the JSON
  // is read. Mode 755 gives the member the execute bits that executable() looks for later.
  return R"({"name": ")" + name + R"(", "data": "#!/bin/sh\necho 1.2.20\n", "mode": "755"})";
}

TEST(BunRelease, NamesUrlsAndPinKeys) {
  EXPECT_EQ(current_bun_release(platform::Os::Linux, "x86_64"), (BunRelease{"1.2.20", "bun-linux-x64"}));
  EXPECT_EQ(current_bun_release(platform::Os::Linux, "aarch64"), (BunRelease{"1.2.20", "bun-linux-aarch64"}));
  // uname reports ARM machines as aarch64 or arm64, depending on the system, and both have to lead
  // to one archive.
  EXPECT_EQ(current_bun_release(platform::Os::Linux, "arm64"), (BunRelease{"1.2.20", "bun-linux-aarch64"}));
  EXPECT_EQ(current_bun_release(platform::Os::Windows, "x86_64"), (BunRelease{"1.2.20", "bun-windows-x64"}));
  EXPECT_EQ(legacy_bun_release(platform::Os::Linux), (BunRelease{"1.1.45", "bun-linux-x64-baseline"}));
  BunSources sources;
  sources.base_url = "https://host";
  EXPECT_EQ(bun_release_url(sources, legacy_bun_release(platform::Os::Linux), "SHASUMS256.txt"),
            "https://host/oven-sh/bun/releases/download/bun-v1.1.45/SHASUMS256.txt");
  // The key is the release tag and the archive name, the last two parts of the download address,
  // so pins for different versions cannot collide.
  EXPECT_EQ(bun_pin_key(legacy_bun_release(platform::Os::Linux)), "bun-v1.1.45/bun-linux-x64-baseline.zip");
}

// The file name has to match in full: neither the baseline archive nor a .sig file may lend its
// digest to bun-linux-x64.zip. Digests come back in lower case, so 64 times B is expected as 64
// times b.
TEST(BunRelease, PublishedListNamesTheDigestOfOneFile) {
  const std::string a(64, 'a');
  const std::string upper(64, 'B');
  const struct {
    const char* name;
    std::string list;
    std::optional<std::string> digest;
  } rows[] = {
      {"two blanks", a + "  bun-linux-x64.zip\n", a},
      {"binary mark and CRLF", "x\r\n" + upper + " *bun-linux-x64.zip\r\n", std::string(64, 'b')},
      {"only another file", a + "  bun-linux-x64-baseline.zip\n", std::nullopt},
      {"a longer name", a + "  bun-linux-x64.zip.sig\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a malformed digest stays, so it matches nothing", "xyz  bun-linux-x64.zip\n", "xyz"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(published_sha256(row.list, "bun-linux-x64.zip"), row.digest);
  }
}

// The release downloads on a local HTTPS server, a home and a data folder of their own.
class BunInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the certificate and the server both need it. The certificate
    // is made for the parent of root, which SetUp() does not wipe.
    served_ = std::make_unique<ScopedTempDir>();
    fs::create_directories(served_->path() / "root");
    const auto certificate = korvane::testing::make_test_certificate(served_->path());
    ca_file_ = certificate.cert;
    server_ = std::make_unique<korvane::testing::HttpsTestServer>(served_->path() / "root", certificate);
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from.
    server_.reset();
    served_.reset();
  }

  // Runs before each test and is called again for each table row. It empties the served files but
  // leaves home, data and pins_ alone, so rows that need those fresh clear them themselves.
  void SetUp() override {
    fs::remove_all(root());
    fs::create_directories(root());
    fs::create_directories(home());
  }

  static fs::path root() { return served_->path() / "root"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path bun() const { return home() / ".bun" / "bin" / "bun"; }
  fs::path legacy() const { return data() / "korvane" / "bun-legacy" / "bun"; }

  Discovery discovery() const {
    Discovery d;
    d.os = platform::Os::Linux;
    d.machine = machine_;
    const std::string home_text = home().string();
    const std::string data_text = data().string();
    // The lambda copies both texts and does not refer to the fixture. Other variables, a proxy
    // among them, read as unset; proxies go in through install()'s argument instead.
    d.env = [home_text, data_text](const char* name) -> std::optional<std::string> {
      const std::string_view n(name);
      if (n == "HOME") return home_text;
      if (n == "XDG_DATA_HOME") return data_text;
      return std::nullopt;
    };
    return d;
  }

  BunSources sources() const {
    BunSources sources;
    sources.base_url = server_->url("");
    // Without this file the test server's certificate is not accepted, which the test of the
    // trusted server relies on.
    sources.test_ca_file = ca_file_;
    // The table is copied at this moment, so a pin added afterwards does not reach a BunSources
    // already made.
    sources.pinned = [pins = pins_](std::string_view key) -> std::optional<std::string> {
      const auto found = pins.find(std::string(key));
      if (found == pins.end()) return std::nullopt;
      return found->second;
    };
    return sources;
  }

  // Mirrors the path that bun_release_url() builds below base_url; the two have to change
  // together.
  fs::path release_dir(const BunRelease& release) const {
    return root() / "oven-sh" / "bun" / "releases" / "download" / ("bun-v" + release.version);
  }
  // Serves the archive of `release` made from `layout` and returns its digest.
  std::string serve(const BunRelease& release, const std::string& layout) const {
    const auto archive = release_dir(release) / (release.asset + ".zip");
    make_zip(archive, layout);
    // The digest is taken from the finished archive, so a test that alters the file afterwards
    // holds the digest of the earlier bytes.
    return sha256_file(archive).value();
  }
  // The licence file is there to show that the program alone is placed in the target folder.
  std::string serve_good(const BunRelease& release) const {
    return serve(release, "[" + program_at(release.asset + "/bun") + R"(, {"name": ")" + release.asset +
                              R"(/LICENSE.md", "data": "license"}])");
  }
  void serve_list(const BunRelease& release, const std::string& text) const {
    // The release folder has to exist already, so an archive must be served before its list.
    std::ofstream(release_dir(release) / "SHASUMS256.txt") << text;
  }

  Status install(bool legacy_bun, const platform::ProxyPairs& proxy = {}) {
    return install_with(legacy_bun, sources(), proxy);
  }
  Status install_with(bool legacy_bun, const BunSources& with, const platform::ProxyPairs& proxy = {}) {
    if (legacy_bun) return install_legacy_bun(shell_, discovery(), "/usr/bin:/bin", proxy, with);
    return install_bun(shell_, discovery(), "/usr/bin:/bin", proxy, with);
  }

  BunRelease release_of(bool legacy_bun) const {
    return legacy_bun ? legacy_bun_release(platform::Os::Linux)
                      : current_bun_release(platform::Os::Linux, machine());
  }

  // What the installation left outside its target: staging folders, downloaded archives.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& folder : {home(), data() / "korvane", korvane::testing::private_folders().tmp}) {
      std::error_code ec;
      // The error_code overload turns a folder that is missing, or is really a file, into an end
      // iterator, so such a place just adds nothing.
      for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        // Only the last part of a path is compared, so the regular folder korvane/bun-legacy is
        // not taken for a leftover. The name "x" is that of the stray members in the unsafe
        // archives.
        if (name.find("korvane-bun") != std::string::npos || name == "x") found.push_back(it->path().string());
      }
    }
    return found;
  }

  static bool executable(const fs::path& path) {
    // stat follows links, so the mode checked is that of the file finally reached.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
  }

  static std::unique_ptr<ScopedTempDir> served_;
  static std::unique_ptr<korvane::testing::HttpsTestServer> server_;
  static fs::path ca_file_;
  // Digests by bun_pin_key(); a key that is absent means there is no pin for that archive.
  std::map<std::string, std::string> pins_;
  // What discovery() reports as the processor; a test changes it to stand for another machine.
  std::string machine_ = "x86_64";
  // googletest builds a new fixture object per test, so home and data start out empty in each
  // test, but not in each row.
  ScopedTempDir dir_;
  FakeShell shell_;
};

std::unique_ptr<ScopedTempDir> BunInstall::served_;
std::unique_ptr<korvane::testing::HttpsTestServer> BunInstall::server_;
fs::path BunInstall::ca_file_;

TEST_F(BunInstall, AGoodArchiveInstallsWithAPinWithThePublishedListAndWithNeither) {
  enum class Check { Pin, List, ListWithoutIt, NoList };
  for (const bool legacy_bun : {false, true}) {
    // The last two cases have no digest for the archive: the list names only another file, or
    // there is no list. Installation is expected to succeed there as well.
    for (const Check check : {Check::Pin, Check::List, Check::ListWithoutIt, Check::NoList}) {
      SCOPED_TRACE(std::string(legacy_bun ? "legacy, " : "current, ") + std::to_string(static_cast<int>(check)));
      SetUp();
      pins_.clear();
      fs::remove_all(home() / ".bun");
      fs::remove_all(data());
      const BunRelease release = release_of(legacy_bun);
      const std::string digest = serve_good(release);
      if (check == Check::Pin) pins_[bun_pin_key(release)] = digest;
      if (check == Check::List) serve_list(release, digest + "  " + release.asset + ".zip\n");
      if (check == Check::ListWithoutIt) serve_list(release, std::string(64, 'c') + "  other.zip\n");

      const auto installed = install(legacy_bun);
      ASSERT_TRUE(installed.ok()) << installed.error();
      const fs::path target = legacy_bun ? legacy() : bun();
      EXPECT_EQ(read_file(target), kProgram);
      EXPECT_TRUE(executable(target));
      EXPECT_FALSE(fs::exists(target.parent_path() / "LICENSE.md"));
      // The message after << is evaluated only when the check fails, so front() is not called on
      // an empty vector.
      EXPECT_TRUE(leftovers().empty()) << leftovers().front();
      // The installer was given the shell but must not have run anything through it. Events would
      // add up over all eight rounds.
      EXPECT_TRUE(shell_.events.empty());
    }
  }
}

TEST_F(BunInstall, AWrongDigestKeepsEverythingAsItWas) {
  const struct {
    const char* name;
    bool legacy_bun;
    bool pinned;  // else by the published list
    std::string error;
  } rows[] = {
      {"legacy Bun against its pin", true, true, "Legacy-Bun-Checksumme stimmt nicht: erwartet "},
      {"legacy Bun against the list", true, false, "Legacy-Bun-Checksumme stimmt nicht: erwartet "},
      {"current Bun against its pin", false, true, "Checksumme stimmt nicht: "},
      {"current Bun against the list", false, false, "Checksumme stimmt nicht: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    pins_.clear();
    const BunRelease release = release_of(row.legacy_bun);
    const std::string digest = serve_good(release);
    // One character off.
    std::string wrong = digest;
    // Swapping in 0 or 1 guarantees a different character and keeps 64 hex digits, so the refusal
    // comes from the comparison and not from the form of the digest.
    wrong[10] = wrong[10] == '0' ? '1' : '0';
    if (row.pinned) {
      pins_[bun_pin_key(release)] = wrong;
    } else {
      serve_list(release, wrong + "  " + release.asset + ".zip\n");
    }
    const fs::path target = row.legacy_bun ? legacy() : bun();
    fs::create_directories(target.parent_path());
    // An older program in place shows that a refused download does not overwrite it.
    std::ofstream(target) << "old";

    const auto refused = install(row.legacy_bun);
    ASSERT_FALSE(refused.ok());
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(refused.error().rfind(row.error, 0), 0u) << refused.error();
    EXPECT_NE(refused.error().find("erwartet " + wrong + ", erhalten " + digest), std::string::npos)
        << refused.error();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_EQ(fs::directory_iterator(target.parent_path()) != fs::directory_iterator(), true);
    // Exactly one entry, the old program: no partial file or backup may remain beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST_F(BunInstall, ShortUnsafeOrDamagedDownloadsChangeNothingOnDisk) {
  const BunRelease release = release_of(false);
  const std::string folder = release.asset;
  const struct {
    const char* name;
    std::string layout;  // empty: the good archive
    bool pinned;         // the served archive's own digest pinned, else no digest at all
    std::string path;    // served below this prefix
    bool truncate;       // the served archive ends inside its first member
    std::string error;
  } rows[] = {
      {"cut off midway", "", true, "/drop", false, "Bun-Installer herunterladen fehlgeschlagen: "},
      {"truncated, without any digest", "", false, "", true, "Bun-Installer herunterladen fehlgeschlagen: "},
      {"a member climbing out", "[" + program_at(folder + "/bun") + ", " + program_at("../x") + "]", true, "",
       false, "Bun-Installation fehlgeschlagen: "},
      {"a link to /etc", "[" + program_at(folder + "/bun") + R"(, {"name": ")" + folder + R"(/etc", "link": "/etc"}])",
       true, "", false, "Bun-Installation fehlgeschlagen: "},
      {"no program inside", R"([{"name": ")" + folder + R"(/README", "data": "x"}])", true, "", false,
       "Bun-Installation fehlgeschlagen: " + folder + "/bun fehlt im Archiv"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    pins_.clear();
    fs::remove_all(home() / ".bun");
    // The digest belongs to the archive as served here, so in the pinned rows the checksum matches
    // and the refusal has to come from the transfer or the contents.
    const std::string digest = row.layout.empty() ? serve_good(release) : serve(release, row.layout);
    const auto archive = release_dir(release) / (release.asset + ".zip");
    if (row.truncate) {
      const std::string bytes = read_file(archive);
      // A zip file keeps its directory of members at the end, so the first 40 bytes lack it. This
      // row has no pin, which shows that the damage is noticed without a digest.
      std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes.substr(0, 40);
    }
    if (row.pinned) pins_[bun_pin_key(release)] = digest;
    BunSources with = sources();
    with.base_url = server_->url(row.path);

    const auto refused = install_with(false, with);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind(row.error, 0), 0u) << refused.error();
    EXPECT_FALSE(fs::exists(home() / ".bun"));
    // From the home folder, "../x" would land exactly here.
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/korvane-bun-abs"));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }

  // An absolute member loses its leading "/" and stays inside the staging folder.
  SetUp();
  // This archive is accepted, unlike the one with "../x". The stray member may appear neither
  // under /tmp nor among the leftovers, so the staging folder has to be gone too.
  pins_[bun_pin_key(release)] =
      serve(release, "[" + program_at(folder + "/bun") + ", " + program_at("/tmp/korvane-bun-abs/x") + "]");
  ASSERT_TRUE(install(false).ok());
  EXPECT_FALSE(fs::exists("/tmp/korvane-bun-abs"));
  EXPECT_EQ(read_file(bun()), kProgram);
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(BunInstall, OnlyTheTrustedHttpsServerAndTheGivenProxyAreUsed) {
  const BunRelease release = release_of(false);
  // The pin is right throughout, so each refusal below comes from the connection and not from the
  // checksum.
  pins_[bun_pin_key(release)] = serve_good(release);

  BunSources untrusted = sources();
  untrusted.test_ca_file.reset();
  EXPECT_FALSE(install_with(false, untrusted).ok());

  // A server without a certificate offers the same files, so the archive is there and only the
  // plain HTTP address can be the cause.
  korvane::testing::HttpsTestServer plain(root());
  BunSources http = sources();
  http.base_url = plain.url("");
  const auto refused = install_with(false, http);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Bun-Installer herunterladen fehlgeschlagen: ", 0), 0u) << refused.error();

  // A proxy nobody answers at: the download has to go through it, so it fails.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(korvane::testing::free_port());
  // Both spellings are set so that the download meets the dead proxy whichever one it reads.
  EXPECT_FALSE(install(false, {{"HTTPS_PROXY", nowhere}, {"https_proxy", nowhere}}).ok());
  EXPECT_FALSE(fs::exists(home() / ".bun"));

  // The same sources without the proxy succeed, which confirms that the three failures came from
  // what each attempt changed.
  ASSERT_TRUE(install(false).ok());
  EXPECT_EQ(read_file(bun()), kProgram);
}

TEST_F(BunInstall, ALegacyArchiveWithoutTheProgramKeepsAnEarlierOne) {
  const BunRelease release = release_of(true);
  pins_[bun_pin_key(release)] = serve(release, R"([{"name": "bun-linux-x64-baseline/README", "data": "x"}])");
  const auto missing = install(true);
  ASSERT_FALSE(missing.ok());
  // The message names the place where the unpacked program should have been, under the archive's
  // own folder inside bun-legacy.
  EXPECT_EQ(missing.error(), "Legacy-Bun-Binary nach Entpacken nicht gefunden unter " +
                                 (data() / "korvane" / "bun-legacy" / "bun-linux-x64-baseline" / "bun").string());
  fs::create_directories(legacy().parent_path());
  std::ofstream(legacy()) << "earlier";
  // The same archive now counts as a success, because a program already stands at the target, and
  // that program is left unchanged.
  EXPECT_TRUE(install(true).ok());
  EXPECT_EQ(read_file(legacy()), "earlier");
}

// The legacy Bun is an x86-64 build placed in a folder of the program's: neither a folder that
// cannot be made nor another processor gets as far as a download.
TEST_F(BunInstall, TheLegacyBunNeedsItsFolderAndAnX86Processor) {
  const BunRelease release = release_of(true);
  const struct {
    const char* name;
    std::string machine;
    bool blocked_folder;  // a file where the program's data folder should be
    std::string error;
  } rows[] = {
      {"the folder cannot be made", "x86_64", true,
       "Legacy-Bun-Installationsordner " + legacy().parent_path().string() + " anlegen fehlgeschlagen: "},
      {"an ARM processor", "aarch64", false,
       "Legacy-Bun gibt es nur fuer x86-64-Prozessoren (dieser Rechner: aarch64)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    fs::remove_all(data());
    // The archive and its pin are good, so the folder or the processor is the only possible ground
    // for refusal.
    pins_[bun_pin_key(release)] = serve_good(release);
    machine_ = row.machine;
    if (row.blocked_folder) {
      fs::create_directories(data());
      // A plain file named korvane makes it impossible to create bun-legacy below it.
      std::ofstream(data() / "korvane") << "a file";
    }
    const auto refused = install(true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind(row.error, 0), 0u) << refused.error();
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    // Removes the blocking file, so the next row and later checks do not meet it.
    fs::remove_all(data());
  }
}

}  // namespace
}  // namespace korvane::runtime
