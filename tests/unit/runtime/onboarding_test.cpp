/*
 * Checks how the program finds Bun, Node, npm and GBrain, and which paths, URLs and commands it
 * builds from what it finds. A FakeMachine supplies the system, the environment and the answers of
 * started programs through a Discovery object, so Windows, macOS and Linux cases run on one host.
 * Where existence on disk matters, a TempFolder holds real files, and the same folder serves as
 * home in the fake environment. Expected values in those tables carry markers that expand()
 * replaces once the folder is known. The last two tests leave the fake machine and use the real
 * one and the tool table.
 */
#include "runtime/onboarding.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace korvane::runtime {
namespace {

using platform::ProbeOutcome;

// A folder of its own under the system's temporary folder, removed with its content when the
// object dies. Pass it by reference, as expand() does: a copy would delete the folder at the end
// of the copy's life.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a writable
    // string, and path_ is taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-runtime-XXXXXX").string();
    // A constructor has no way to return a failure, and without the folder the tests would write
    // to a path nobody created, so the run ends here.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string text() const { return path_.string(); }
  // Creates a file (and its folders) at a path below the folder; returns its full path.
  std::string file(const std::string& relative, const std::string& content = "",
                   mode_t mode = 0644) const {
    const auto path = path_ / relative;
    // An ofstream creates the file but not its folders, so they have to be there first.
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written before the
    // mode changes. The separate chmod gives exactly the bits asked for, whatever the umask is.
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path.string();
  }

 private:
  std::filesystem::path path_;
};

// Builds a lookup that owns its values, so it stays valid after the caller's map is gone. A name
// not in the map gives no value, while a name mapped to "" gives an empty text; the row with an
// empty USERPROFILE relies on that difference.
platform::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The outcome of a program that did start and then ended with this code: start_error keeps its
// default, unlike in the outcomes for programs that could not start.
ProbeOutcome exited(int code, std::string out = "", std::string err = "") {
  ProbeOutcome outcome;
  outcome.exit_code = code;
  outcome.out = std::move(out);
  outcome.err = std::move(err);
  return outcome;
}

// A machine made of a home folder, programs found by name and answers of the probe runs.
struct FakeMachine {
  // The defaults describe x86-64 Linux with nothing installed and no environment, so a test sets
  // just what its case is about.
  platform::Os os = platform::Os::Linux;
  std::string processor = "x86_64";
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> on_path;     // name -> full path
  // The key is the program text exactly as it is started: the full path for Bun and npm, the bare
  // name for where.exe.
  std::map<std::string, ProbeOutcome> answers;   // program -> outcome
  // Programs in the order they were started, failed starts included; the Linux prefix test uses it
  // to show that npm was not run.
  std::vector<std::string> started;

  // System, processor and environment are copied at this call, so set them before it. The run and
  // find callbacks refer back to this object: they see later changes to answers and on_path, and
  // the machine must outlive the Discovery.
  Discovery discovery() {
    Discovery d;
    d.os = os;
    d.machine = processor;
    d.env = env_of(env);
    // The arguments are ignored: a program gives the same answer whatever it is asked.
    d.run = [this](const std::string& program, const std::vector<std::string>&) {
      started.push_back(program);
      auto it = answers.find(program);
      if (it != answers.end()) return it->second;
      // A program without a prepared answer behaves like one that is not installed: it does not
      // start, and the outcome carries the system's text instead of an exit code.
      ProbeOutcome missing;
      missing.start_error = "No such file or directory (os error 2)";
      return missing;
    };
    d.find = [this](const std::string& name) -> std::optional<std::string> {
      auto it = on_path.find(name);
      if (it == on_path.end()) return std::nullopt;
      return it->second;
    };
    return d;
  }
};

// The paths are built as text from the Discovery's system, so backslash paths can be compared on a
// host that has no such folders.
TEST(RuntimeDiscovery, WindowsPathsAsData) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string bun, legacy, gbrain;
  };
  // LOCALAPPDATA comes before USERPROFILE, and that before HOME. The choice also changes the
  // folder below it: C:\L gives C:\L\bun\bin, whereas C:\U gives C:\U\.bun\bin. With no base
  // folder at all the same tail is left as a relative path.
  const Row rows[] = {
      {"local app data first", {{"LOCALAPPDATA", "C:\\L"}, {"USERPROFILE", "C:\\U"}},
       "C:\\L\\bun\\bin\\bun.exe", "C:\\L\\korvane\\bun-legacy\\bun.exe", "C:\\L\\bun\\bin\\gbrain.exe"},
      {"profile folder without local app data", {{"USERPROFILE", "C:\\U"}, {"HOME", "C:\\H"}},
       "C:\\U\\.bun\\bin\\bun.exe", "C:\\U\\korvane\\bun-legacy\\bun.exe", "C:\\U\\.bun\\bin\\gbrain.exe"},
      {"empty profile falls back to HOME", {{"USERPROFILE", ""}, {"HOME", "C:\\H"}},
       "C:\\H\\.bun\\bin\\bun.exe", "C:\\H\\korvane\\bun-legacy\\bun.exe", "C:\\H\\.bun\\bin\\gbrain.exe"},
      {"nothing set: relative paths", {}, ".bun\\bin\\bun.exe", "korvane\\bun-legacy\\bun.exe",
       ".bun\\bin\\gbrain.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeMachine machine;
    machine.os = platform::Os::Windows;
    machine.env = row.env;
    const Discovery d = machine.discovery();
    EXPECT_EQ(bun_executable_path(d), row.bun);
    EXPECT_EQ(legacy_bun_path(d), row.legacy);
    EXPECT_EQ(gbrain_executable_path_for(d, {LocalBrainRuntime::Bun, ""}), row.gbrain);
  }
}

TEST(RuntimeDiscovery, WindowsAsksWhereForNodeAndNpm) {
  FakeMachine machine;
  machine.os = platform::Os::Windows;
  machine.env = {{"USERPROFILE", "C:\\U"}};
  // The lines end in CR LF, and none of the three paths names a file on the host. That leaves the
  // bare name npm.cmd as the result below.
  machine.answers["where.exe"] = exited(0, "C:\\nowhere\\npm\r\nC:\\missing\\NPM.CMD\r\nC:\\x\\npm.cmd\r\n");
  const Discovery d = machine.discovery();
  // The prepared answer lists npm paths although node is asked for; exit code 0 with these lines
  // is enough to count as found.
  EXPECT_TRUE(where_exe(d, "node"));
  // The first fitting line names no file; later lines are not tried.
  EXPECT_EQ(npm_executable_path(d), "npm.cmd");
  // No bun.exe exists below C:\U, and where.exe has just confirmed node, so the probe settles on
  // Node without a detail text.
  EXPECT_EQ(probe_bun_runtime(d), (RuntimeProbe{LocalBrainRuntime::Node, ""}));
}

TEST(RuntimeDiscovery, ClassifiesTheRuntime) {
  const std::string avx =
      "Bun stuerzt auf dieser CPU ab (kein AVX2). Fallback: aeltere Bun-Version (Pre-bun-1.2 ohne "
      "AVX2-Pflicht) oder Node-Laufzeit nutzen.";
  // Appended to the AVX2 text just when Bun crashed with an illegal instruction and Node is absent
  // too; with Node present the text ends after the advice.
  const std::string no_node = " -- Node ist nicht installiert, Fallback nicht verfuegbar";
  ProbeOutcome not_started;
  not_started.start_error = "Permission denied (os error 13)";
  struct Row {
    const char* name;
    bool bun_file;
    // What running Bun yields; left empty in the rows that have no Bun file.
    std::optional<ProbeOutcome> bun_run;
    bool node;
    RuntimeProbe expected;
  };
  // Bun counts as working when it exits with 0. An illegal instruction is recognised by its words,
  // in either output stream and in any case, not by the exit code: the rows use 1 and 132. In the
  // long error the two leading blanks are trimmed before the cut, so 200 of the 500 letters
  // remain; cutting first would leave 198.
  const Row rows[] = {
      {"working bun", true, exited(0, "1.2.3\n"), false, {LocalBrainRuntime::Bun, ""}},
      {"no bun, node", false, std::nullopt, true, {LocalBrainRuntime::Node, ""}},
      {"nothing", false, std::nullopt, false, {LocalBrainRuntime::None, ""}},
      {"illegal instruction in capitals, no node", true, exited(1, "", "Illegal Instruction"), false,
       {LocalBrainRuntime::BunCrashed, avx + no_node}},
      {"crash named on standard output", true, exited(132, "illegal instruction (core dumped)"), true,
       {LocalBrainRuntime::BunCrashed, avx}},
      {"silent failure", true, exited(3), true, {LocalBrainRuntime::BunCrashed, "Bun-Version unbekannt"}},
      {"other error is cut to 200 characters", true, exited(1, "", "  " + std::string(500, 'e') + "\n"),
       true, {LocalBrainRuntime::BunCrashed, "Bun-Aufruf fehlgeschlagen: " + std::string(200, 'e')}},
      {"bun cannot start", true, not_started, true,
       {LocalBrainRuntime::BunCrashed, "Bun liess sich nicht starten (Permission denied (os error 13))"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder home;
    FakeMachine machine;
    machine.env = {{"HOME", home.text()}};
    if (row.bun_file) {
      // The probe looks for a file on disk before it runs Bun, so the row needs a real, executable
      // one, although its content is never run.
      const std::string bun = home.file(".bun/bin/bun", "", 0755);
      if (row.bun_run) machine.answers[bun] = *row.bun_run;
    }
    if (row.node) machine.on_path["node"] = "/usr/bin/node";
    EXPECT_EQ(probe_bun_runtime(machine.discovery()), row.expected);
  }
}

// "$H" stands for the home folder, "$D" for the per-user data folder.
std::string expand(std::string text, const TempFolder& home) {
  // Replaces every marker, since a text may hold several. Each search starts at the front again,
  // so the folder's own path must not contain "$D" or "$H", or the loops would not end.
  for (std::size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, home.text() + "/data");
  for (std::size_t at; (at = text.find("$H")) != std::string::npos;) text.replace(at, 2, home.text());
  return text;
}

TEST(RuntimeDiscovery, LinuxPathsFollowTheHomeAndDataFolders) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string bun, legacy, gbrain;
  };
  // Bun and its gbrain stay below HOME; the legacy Bun alone follows the data folder. With
  // XDG_DATA_HOME=/x it is /x/korvane/bun-legacy/bun, and with the variable unset or relative it
  // is /h/.local/share/korvane/bun-legacy/bun.
  const Row rows[] = {
      {"HOME, not USERPROFILE", {{"HOME", "/h"}, {"USERPROFILE", "/u"}, {"XDG_DATA_HOME", "/x"}},
       "/h/.bun/bin/bun", "/x/korvane/bun-legacy/bun", "/h/.bun/bin/gbrain"},
      {"data folder falls back below home", {{"HOME", "/h"}}, "/h/.bun/bin/bun",
       "/h/.local/share/korvane/bun-legacy/bun", "/h/.bun/bin/gbrain"},
      {"a relative data folder does not count", {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}},
       "/h/.bun/bin/bun", "/h/.local/share/korvane/bun-legacy/bun", "/h/.bun/bin/gbrain"},
      {"nothing set: relative paths", {}, ".bun/bin/bun", ".local/share/korvane/bun-legacy/bun",
       ".bun/bin/gbrain"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeMachine machine;
    machine.env = row.env;
    const Discovery d = machine.discovery();
    EXPECT_EQ(bun_executable_path(d), row.bun);
    EXPECT_EQ(legacy_bun_path(d), row.legacy);
    EXPECT_EQ(gbrain_executable_path_for(d, {LocalBrainRuntime::Bun, ""}), row.gbrain);
  }
}

// The URL is "stdio:", the command line and " serve". With a legacy Bun and an npm prefix the
// command line has two words, the Bun and the entry script; otherwise the gbrain program takes the
// script's place or stands alone.
TEST(RuntimeDiscovery, StdioUrlForEachSetUp) {
  struct Row {
    const char* name;
    LocalBrainRuntime kind;
    // Which pieces are present: the legacy Bun file, a usable answer from npm, and gbrain in Bun's
    // folder.
    bool legacy_bun, npm_prefix, bun_gbrain;
    std::string url;
  };
  // Nothing is created under /opt/npm, yet its paths are expected: the URL is put together without
  // requiring the script to exist. gbrain_command, tested next, does require it.
  const Row rows[] = {
      {"current bun", LocalBrainRuntime::Bun, false, false, true, "stdio:$H/.bun/bin/gbrain serve"},
      {"nothing installed names the expected place", LocalBrainRuntime::None, false, false, false,
       "stdio:$H/.bun/bin/gbrain serve"},
      {"node with legacy bun and npm", LocalBrainRuntime::Node, true, true, false,
       "stdio:$D/korvane/bun-legacy/bun /opt/npm/lib/node_modules/gbrain/src/cli.ts serve"},
      {"crashed bun with legacy bun, no npm prefix", LocalBrainRuntime::BunCrashed, true, false, true,
       "stdio:$D/korvane/bun-legacy/bun $H/.bun/bin/gbrain serve"},
      {"node without legacy bun", LocalBrainRuntime::Node, false, true, false,
       "stdio:/opt/npm/bin/gbrain serve"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder home;
    FakeMachine machine;
    machine.os = platform::Os::MacOS;  // npm names the prefix (on Linux it is the program's own)
    machine.env = {{"HOME", home.text()}, {"XDG_DATA_HOME", home.text() + "/data"}};
    if (row.legacy_bun) home.file("data/korvane/bun-legacy/bun", "", 0755);
    if (row.bun_gbrain) home.file(".bun/bin/gbrain", "", 0755);
    const std::string npm = home.file("npm-bin/npm", "", 0755);
    machine.on_path["npm"] = npm;
    // The answer is trimmed, so " /opt/npm " names /opt/npm. A blank answer counts as no prefix
    // even though npm exits with 0.
    machine.answers[npm] = row.npm_prefix ? exited(0, " /opt/npm \n") : exited(0, "  \n");
    const Discovery d = machine.discovery();
    const RuntimeProbe probe{row.kind, ""};
    // The program path is worked out first and handed in, because the URL falls back to it when
    // the entry script cannot be named.
    EXPECT_EQ(gbrain_stdio_url(d, probe, gbrain_executable_path_for(d, probe)), expand(row.url, home));
  }
}

// Unlike the URL, the command is checked before it is handed out, and each missing piece has its
// own error text.
TEST(RuntimeDiscovery, GbrainCommandForEachSetUp) {
  const std::string no_prefix =
      "npm-Global-Prefix nicht erfragbar -- Legacy-Bun-Ausfuehrung braucht den Pfad zum cli.ts, der "
      "unter dem npm-Prefix liegt.";
  struct Row {
    const char* name;
    LocalBrainRuntime kind;
    bool legacy_bun, npm_prefix, script;
    std::string program_or_error;  // an error when `args` is empty and the kind is not bun
    std::vector<std::string> args;
  };
  // For Node and a crashed Bun the checks run in the order npm prefix, legacy Bun, entry script,
  // and the first gap is reported: with all three missing the error is about the prefix. Without
  // any runtime the command is refused even when all three are there.
  const Row rows[] = {
      {"current bun runs the program itself", LocalBrainRuntime::Bun, false, false, false,
       "$H/.bun/bin/gbrain", {}},
      {"node runs the entry script with the legacy bun", LocalBrainRuntime::Node, true, true, true,
       "$D/korvane/bun-legacy/bun", {"$H/npm/lib/node_modules/gbrain/src/cli.ts"}},
      {"crashed bun the same", LocalBrainRuntime::BunCrashed, true, true, true,
       "$D/korvane/bun-legacy/bun", {"$H/npm/lib/node_modules/gbrain/src/cli.ts"}},
      {"no npm prefix comes first, also without the legacy bun", LocalBrainRuntime::Node, false,
       false, false, no_prefix, {}},
      {"legacy bun missing", LocalBrainRuntime::Node, false, true, true,
       "Legacy-Bun nicht installiert unter $D/korvane/bun-legacy/bun -- bitte Onboarding erneut "
       "starten, damit die gepinnte AVX2-freie Bun-Version (1.1.45) heruntergeladen wird.",
       {}},
      {"entry script missing", LocalBrainRuntime::BunCrashed, true, true, false,
       "gbrain-Entry-Skript nicht gefunden unter $H/npm/lib/node_modules/gbrain/src/cli.ts -- "
       "npm-Installationspfad hat sich veraendert oder gbrain ist noch nicht installiert.",
       {}},
      {"neither bun nor node", LocalBrainRuntime::None, true, true, true,
       "Weder Bun noch Node verfuegbar -- lokales GBrain kann nicht gestartet werden. Bitte Bun "
       "oder Node installieren und das Onboarding erneut ausfuehren.",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder home;
    FakeMachine machine;
    machine.os = platform::Os::MacOS;  // npm names the prefix (on Linux it is the program's own)
    machine.env = {{"HOME", home.text()}, {"XDG_DATA_HOME", home.text() + "/data"}};
    if (row.legacy_bun) home.file("data/korvane/bun-legacy/bun", "", 0755);
    // The script is found by its presence on disk, below the prefix that npm reports a few lines
    // further down.
    if (row.script) home.file("npm/lib/node_modules/gbrain/src/cli.ts");
    const std::string npm = home.file("npm-bin/npm", "", 0755);
    machine.on_path["npm"] = npm;
    machine.answers[npm] = row.npm_prefix ? exited(0, home.text() + "/npm\n") : exited(0, " \n");
    auto command = gbrain_command(machine.discovery(), {row.kind, ""});
    // Tells success rows from error rows without a column of its own. A new success row for a kind
    // other than Bun needs at least one argument, or it would be read as an error row.
    const bool ok = row.kind == LocalBrainRuntime::Bun || !row.args.empty();
    ASSERT_EQ(command.ok(), ok) << (command.ok() ? command->program : command.error());
    if (!ok) {
      EXPECT_EQ(command.error(), expand(row.program_or_error, home));
      // A refused command has no program or arguments to compare.
      continue;
    }
    EXPECT_EQ(command->program, expand(row.program_or_error, home));
    std::vector<std::string> args;
    for (const auto& arg : row.args) args.push_back(expand(arg, home));
    EXPECT_EQ(command->args, args);
    // A freshly made Command serves as the measure for an unchanged environment.
    EXPECT_EQ(command->env.entries(), platform::Command{}.env.entries()) << "no environment changes";
  }
}

// On Linux npm's global prefix belongs to root: GBrain lives in a prefix of the program's data
// folder, npm is not asked, and the local profile's URL points there. On a processor other than
// x86-64 the legacy Bun does not apply: the npm-installed program runs on its own.
TEST(RuntimeDiscovery, OnLinuxGbrainThroughNpmLivesInTheProgramsOwnPrefix) {
  const struct {
    const char* name;
    std::string processor;
    bool legacy_bun;
    std::string url;
    std::string program;
    std::vector<std::string> args;
  } rows[] = {
      {"x86-64 with the legacy Bun", "x86_64", true,
       "stdio:$D/korvane/bun-legacy/bun $D/Korvane/npm/lib/node_modules/gbrain/src/cli.ts serve",
       "$D/korvane/bun-legacy/bun", {"$D/Korvane/npm/lib/node_modules/gbrain/src/cli.ts"}},
      {"an ARM processor, even with a legacy Bun lying there", "aarch64", true,
       "stdio:$D/Korvane/npm/bin/gbrain serve", "$D/Korvane/npm/bin/gbrain", {}},
  };
  // Both rows lay out the same files, the legacy Bun included; the processor alone makes the
  // difference between running the script with that Bun and running gbrain directly.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder home;
    FakeMachine machine;
    machine.processor = row.processor;
    machine.env = {{"HOME", home.text()}, {"XDG_DATA_HOME", home.text() + "/data"}};
    if (row.legacy_bun) home.file("data/korvane/bun-legacy/bun", "", 0755);
    // The npm prefix lies in "Korvane" with a capital K and the legacy Bun in "korvane". On a
    // case-sensitive file system these are two folders, so keep the spelling.
    home.file("data/Korvane/npm/lib/node_modules/gbrain/src/cli.ts");
    home.file("data/Korvane/npm/bin/gbrain", "", 0755);
    // npm would name root's prefix: it is never asked.
    const std::string npm = home.file("npm-bin/npm", "", 0755);
    machine.on_path["npm"] = npm;
    // A wrong call would succeed and bring /usr/local into the results, so it could not pass
    // unnoticed.
    machine.answers[npm] = exited(0, "/usr/local\n");
    const Discovery d = machine.discovery();
    const RuntimeProbe probe{LocalBrainRuntime::Node, ""};
    EXPECT_EQ(npm_global_prefix(d), home.text() + "/data/Korvane/npm");
    EXPECT_EQ(gbrain_stdio_url(d, probe, gbrain_executable_path_for(d, probe)), expand(row.url, home));
    auto command = gbrain_command(d, probe);
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command->program, expand(row.program, home));
    std::vector<std::string> args;
    for (const auto& arg : row.args) args.push_back(expand(arg, home));
    EXPECT_EQ(command->args, args);
    // The results alone would not show a call whose answer was dropped, so the list of started
    // programs is searched as well.
    EXPECT_TRUE(std::find(machine.started.begin(), machine.started.end(), npm) == machine.started.end());
  }
}

TEST(RuntimeDiscovery, PathWithBunAndTheInstallCommand) {
  struct Row {
    const char* name;
    platform::Os os;
    std::map<std::string, std::string> env;
    LocalBrainRuntime kind;
    std::string path;
  };
  // Bun's folder goes in front for a working and a crashed Bun alike. Without a PATH the folder
  // stands alone with no separator after it, since on Linux an empty entry would mean the current
  // folder.
  const Row rows[] = {
      {"bun in front", platform::Os::Linux, {{"HOME", "/h"}, {"PATH", "/usr/bin:/bin"}},
       LocalBrainRuntime::Bun, "/h/.bun/bin:/usr/bin:/bin"},
      {"crashed bun too", platform::Os::Linux, {{"HOME", "/h"}, {"PATH", "/usr/bin"}},
       LocalBrainRuntime::BunCrashed, "/h/.bun/bin:/usr/bin"},
      {"no PATH: the folder alone", platform::Os::Linux, {{"HOME", "/h"}}, LocalBrainRuntime::Bun,
       "/h/.bun/bin"},
      {"node keeps PATH", platform::Os::Linux, {{"HOME", "/h"}, {"PATH", "/usr/bin"}},
       LocalBrainRuntime::Node, "/usr/bin"},
      {"none without PATH: empty", platform::Os::Linux, {{"HOME", "/h"}}, LocalBrainRuntime::None, ""},
      {"windows joins with a semicolon", platform::Os::Windows,
       {{"USERPROFILE", "C:\\U"}, {"PATH", "C:\\W"}}, LocalBrainRuntime::Bun,
       "C:\\U\\.bun\\bin;C:\\W"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeMachine machine;
    machine.os = row.os;
    machine.env = row.env;
    EXPECT_EQ(path_with_bun(machine.discovery(), {row.kind, ""}), row.path);
  }

  FakeMachine machine;
  machine.env = {{"HOME", "/h"}};
  TempFolder bin;
  const std::string npm = bin.file("npm", "", 0755);
  machine.on_path["npm"] = npm;
  const Discovery d = machine.discovery();
  const InstallCommand by_bun{"bun", {"install", "-g"}};
  const InstallCommand by_npm{"npm", {"install", "-g", "--allow-git=all", "--ignore-scripts"}};
  // The prefix is the data folder plus Korvane/npm: HOME=/h without XDG_DATA_HOME gives
  // /h/.local/share/Korvane/npm.
  const InstallCommand by_own_npm{
      "npm", {"install", "-g", "--allow-git=all", "--ignore-scripts", "--prefix", "/h/.local/share/Korvane/npm"}};
  // The Bun command is also the answer when no runtime was found; Node and a crashed Bun lead to
  // npm.
  EXPECT_EQ(gbrain_install_command(d, {LocalBrainRuntime::None, ""}), by_bun);
  EXPECT_EQ(gbrain_install_command(d, {LocalBrainRuntime::Bun, ""}), by_bun);
  EXPECT_EQ(gbrain_install_command(d, {LocalBrainRuntime::Node, ""}), by_own_npm);
  EXPECT_EQ(gbrain_install_command(d, {LocalBrainRuntime::BunCrashed, ""}), by_own_npm);
  FakeMachine mac;
  mac.os = platform::Os::MacOS;
  mac.env = {{"HOME", "/h"}};
  // On macOS npm installs into its own global prefix, so the --prefix pair is left out.
  EXPECT_EQ(gbrain_install_command(mac.discovery(), {LocalBrainRuntime::Node, ""}), by_npm);
  FakeMachine homeless;
  EXPECT_EQ(gbrain_install_command(homeless.discovery(), {LocalBrainRuntime::Node, ""}), by_npm)
      << "no absolute data folder, no prefix of ours";
  EXPECT_EQ(gbrain_install_program(d, {LocalBrainRuntime::None, ""}), "/h/.bun/bin/bun")
      << "the Bun path, although nothing is there";
  // The install command carries the bare name npm, while the program to start is the full path
  // that find gave.
  EXPECT_EQ(gbrain_install_program(d, {LocalBrainRuntime::Node, ""}), npm);
}

TEST(RuntimeDiscovery, TheMachineAlwaysGivesAStdioUrl) {
  // Whatever this machine has installed, the URL names a GBrain program to serve.
  const std::string url = probe_local_brain_stdio_url();
  EXPECT_TRUE(url.starts_with("stdio:")) << url;
  EXPECT_TRUE(url.ends_with(" serve")) << url;
}

TEST(ProbeProcess, RuntimeProgramsFollowTheToolTable) {
  TempFolder folder;
  const std::string npm = folder.file("stand-in/npm", "", 0755);
  {
    // The override holds until the closing brace; the block keeps it from reaching the next case.
    platform::ScopedToolOverride stand_in(platform::Tool::Npm, std::filesystem::path(npm));
    EXPECT_EQ(find_runtime_program("npm"), npm);
  }
  {
    // An override without a path means the tool is missing, and it wins over a node that the host
    // may really have.
    platform::ScopedToolOverride missing(platform::Tool::Node, std::nullopt);
    EXPECT_EQ(find_runtime_program("node"), std::nullopt) << "a tool overridden as missing stays missing";
  }
  EXPECT_EQ(find_runtime_program("korvane-no-such-program"), std::nullopt);
}

}  // namespace
}  // namespace korvane::runtime
