#include "runtime/local_brain.hpp"

#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tools.hpp"
#include "runtime/digest.hpp"
#include "runtime/gbrain_config.hpp"
#include "settings/storage.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/runtime_fixtures.hpp"
#include "support/scoped_folders.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::install_runtime_stand_in;
using korvane::testing::ScopedTempDir;
using korvane::testing::stand_in_runs;
using korvane::testing::read_file;
using Args = std::vector<std::string>;

// Set while the globals are initialised, ahead of the tests; nothing reads the value.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

void write(const fs::path& path, const std::string& bytes) {
  // The parent folders may not exist yet, as with a home that has no .gbrain, and opening the file
  // would fail without them.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A machine in a temporary folder: a home with Bun's folder, a PATH of stand-ins, the record of
// every stand-in run, and a settings document of its own.
class Machine {
 public:
  // Makes an empty home and an empty PATH folder. Bun's folder is not made, so a new machine has
  // neither Bun nor GBrain until a test adds them.
  Machine() {
    fs::create_directories(home());
    fs::create_directories(bin());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path log() const { return dir_.path() / "runs.jsonl"; }
  fs::path bun_bin() const { return home() / ".bun" / "bin"; }

  // The stand-ins' modes, with this machine's home for GBrain's files.
  std::string modes(const std::string& mode) const { return mode + ",home=" + home().string(); }
  // Goes into the home's .bun/bin, which the PATH of discovery() does not contain, so it has to be
  // found by way of HOME.
  void bun(const std::string& mode = "") const {
    install_runtime_stand_in(bun_bin() / "bun", "bun", modes(mode), log());
  }
  void gbrain(const std::string& mode = "") const {
    install_runtime_stand_in(bun_bin() / "gbrain", "gbrain", modes(mode), log());
  }
  // The program's own npm prefix, in its data folder.
  fs::path npm_prefix() const { return data() / "Korvane" / "npm"; }
  // Copied by discovery(), so a test must set it before it asks for a site.
  std::string processor = "x86_64";
  void node_and_npm() const {
    install_runtime_stand_in(bin() / "node", "node", "", log());
    // npm's own prefix is root's: an installation there would fail.
    install_runtime_stand_in(bin() / "npm", "npm", modes("prefix=/nonexistent/root-owned"), log());
  }
  fs::path gbrain_dir() const { return home() / ".gbrain"; }
  fs::path config() const { return gbrain_dir() / "config.json"; }
  fs::path data() const { return dir_.path() / "data"; }
  // Lies under korvane in lower case, while npm_prefix() uses Korvane. Where the file system tells
  // case apart these are two folders.
  fs::path legacy_bun() const { return data() / "korvane" / "bun-legacy" / "bun"; }

  Discovery discovery() const {
    Discovery d;
    d.os = platform::Os::Linux;
    d.machine = processor;
    const std::string home_text = home().string();
    const std::string path = bin().string();
    const std::string data = (dir_.path() / "data").string();
    // Captures copies of the texts, so the functions stay usable after this call returns.
    // Variables other than these three count as unset, which keeps the real environment out of the
    // tests.
    d.env = [home_text, path, data](const char* name) -> std::optional<std::string> {
      const std::string_view n(name);
      if (n == "HOME") return home_text;
      if (n == "PATH") return path;
      if (n == "XDG_DATA_HOME") return data;
      return std::nullopt;
    };
    // Searches the machine's bin folder alone, so a Node or npm installed on the computer running
    // the tests is not found.
    d.find = [path](const std::string& name) -> std::optional<std::string> {
      auto found = platform::find_in_path(name, path);
      if (!found) return std::nullopt;
      return found->string();
    };
    return d;
  }

  LocalBrainSite site(settings::Settings settings = {}) const {
    LocalBrainSite site;
    site.discovery = discovery();
    site.load_settings = [settings] { return settings; };
    // Reports success without calling the change it is given. A test that looks at saved settings
    // has to put in its own function.
    site.change_settings = [](const std::function<void(settings::Settings&)>&) { return Status{}; };
    site.proxy = [] { return platform::ProxyPairs{}; };
    return site;
  }

  // Every recorded run's kind and arguments, oldest first.
  std::vector<std::pair<std::string, Args>> runs() const {
    std::vector<std::pair<std::string, Args>> out;
    // A run without a kind gets an empty one, but argv has to be there.
    for (const auto& run : stand_in_runs(log())) out.emplace_back(run.value("kind", ""), run["argv"].get<Args>());
    return out;
  }

  // The arguments of every GBrain run so far, oldest first.
  std::vector<Args> gbrain_runs() const {
    std::vector<Args> runs;
    for (const auto& run : stand_in_runs(log())) {
      if (run.value("kind", "") == "gbrain") runs.push_back(run["argv"].get<Args>());
    }
    return runs;
  }

 private:
  ScopedTempDir dir_;
};

// Sets just the fields that the reranker and synthesis choices depend on and leaves the others at
// their defaults.
settings::Settings with_models(std::string reranker, std::string synthesis, std::string model = "") {
  settings::Settings s;
  s.reranker_provider = std::move(reranker);
  s.synthesis_provider = std::move(synthesis);
  s.synthesis_model = std::move(model);
  return s;
}

TEST(LocalBrainChoices, RerankerAndSynthesisRunsAndAnswers) {
  struct Row {
    const char* name;
    bool synthesis;  // set_synthesis_model, else set_reranker
    settings::Settings settings;
    std::string mode;  // the stand-in GBrain's
    bool ok;
    std::string text;
    std::vector<Args> runs;
  };
  // Choices are trimmed, so " zeroentropy " counts as zeroentropy. With the provider openrouter
  // the model " gpt-x " becomes openai:gpt-x, while the bundled one goes under openrouter:. A
  // failing set ends the operation at once, so the second command is missing from those rows. A
  // failing unset is passed over: both are still tried and the answer is a success.
  const Row rows[] = {
      {"local reranker", false, with_models("local", ""), "", true,
       "Reranker aktiv: llama-server-reranker:reranker",
       {{"config", "set", "search.reranker.enabled", "true"},
        {"config", "set", "search.reranker.model", "llama-server-reranker:reranker"}}},
      {"ZeroEntropy reranker", false, with_models(" zeroentropy ", ""), "", true,
       "Reranker aktiv: zeroentropyai:zerank-2",
       {{"config", "set", "search.reranker.enabled", "true"},
        {"config", "set", "search.reranker.model", "zeroentropyai:zerank-2"}}},
      {"no reranker", false, with_models("none", ""), "", true, "Reranker aus",
       {{"config", "set", "search.reranker.enabled", "false"}}},
      {"a failing reranker run", false, with_models("local", ""), "fail", false,
       "Reranker an/aus fehlgeschlagen: gbrain kaputt",
       {{"config", "set", "search.reranker.enabled", "true"}}},
      {"on-device synthesis", true, with_models("", "bundled"), "", true,
       "Synthese laeuft ueber openrouter:voxtral-mini-3b",
       {{"config", "set", "models.default", "openrouter:voxtral-mini-3b"},
        {"config", "set", "expansion_model", "openrouter:voxtral-mini-3b"}}},
      {"another provider with a model", true, with_models("", "openrouter", " gpt-x "), "", true,
       "Synthese laeuft ueber openai:gpt-x",
       {{"config", "set", "models.default", "openai:gpt-x"}, {"config", "unset", "expansion_model"}}},
      {"Claude", true, with_models("", "claude"), "", true,
       "Synthese nutzt wieder das Standardmodell (Claude)",
       {{"config", "unset", "models.default"}, {"config", "unset", "expansion_model"}}},
      {"clearing may fail unnoticed", true, with_models("", ""), "fail", true,
       "Synthese nutzt wieder das Standardmodell (Claude)",
       {{"config", "unset", "models.default"}, {"config", "unset", "expansion_model"}}},
      {"a failing models.default", true, with_models("", "bundled"), "fail", false,
       "Synthese-Modell fehlgeschlagen: gbrain kaputt",
       {{"config", "set", "models.default", "openrouter:voxtral-mini-3b"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine machine;
    machine.bun();
    machine.gbrain(row.mode);
    auto site = machine.site(row.settings);
    auto answer = row.synthesis ? set_synthesis_model(site) : set_reranker(site);
    ASSERT_EQ(answer.ok(), row.ok) << (answer.ok() ? *answer : answer.error());
    EXPECT_EQ(row.ok ? *answer : answer.error(), row.text);
    // Compares the complete list in order, so an additional GBrain run would fail the row as well.
    EXPECT_EQ(machine.gbrain_runs(), row.runs);
  }
}

TEST(LocalBrainChoices, WithoutGbrainNothingRuns) {
  Machine machine;
  machine.bun();
  const std::string missing = "Lokales GBrain ist nicht installiert -- zuerst einrichten.";
  // Both operations take a site and give the same kind of answer, so one loop can go through their
  // addresses. Bun is present; GBrain is what they miss.
  for (auto* operation : {&set_reranker, &set_synthesis_model}) {
    auto answer = (*operation)(machine.site());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), missing);
  }
  auto doctor = local_brain_doctor(machine.site());
  ASSERT_FALSE(doctor.ok());
  // The diagnosis has a shorter text than the two operations above, without the hint to set GBrain
  // up first.
  EXPECT_EQ(doctor.error(), "Lokales GBrain ist nicht installiert.");
  EXPECT_TRUE(machine.gbrain_runs().empty());
}

TEST(LocalBrainDoctor, TheReportIsWhatGbrainPrintedWhateverItsExit) {
  const std::string long_error(500, 'x');
  struct Row {
    const char* name;
    std::string script;
    bool ok;
    std::string expected;  // the report's dump, or the error
  };
  // A readable report wins over the exit code, and without one even exit 0 is a failure. The text
  // 0.870 must come back with its last zero, and status stays ahead of health_score when it was
  // printed that way. In the long error, 500 x after two spaces are trimmed and then cut to 200.
  const Row rows[] = {
      {"blank lines around the report", "printf '\\n  {\"health_score\":0.87,\"status\":\"warn\"}\\n\\n'", true,
       R"({"health_score":0.87,"status":"warn"})"},
      {"the report's order and number texts", "echo '{\"status\":\"warn\",\"health_score\":0.870,\"checks\":[]}'", true,
       R"({"status":"warn","health_score":0.870,"checks":[]})"},
      {"a report with a non-zero exit", "echo '{\"status\":\"fail\"}'; exit 3", true, R"({"status":"fail"})"},
      {"an array", "echo '[1,2]'", true, "[1,2]"},
      {"a plain number", "echo 42", true, "42"},
      {"no report, long error", "printf '  " + long_error + "' >&2; exit 0", false,
       "Diagnose fehlgeschlagen: " + std::string(200, 'x')},
      {"garbage", "echo 'kein JSON'; echo 'kaputt' >&2; exit 1", false, "Diagnose fehlgeschlagen: kaputt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine machine;
    machine.bun();
    const fs::path gbrain = machine.bun_bin() / "gbrain";
    // Exits with 9 and prints nothing unless the first two arguments are doctor and --json, so a
    // wrong command line shows up as a missing report.
    write(gbrain, "#!/bin/sh\n[ \"$1 $2\" = \"doctor --json\" ] || exit 9\n" + row.script + "\n");
    ::chmod(gbrain.c_str(), 0755);
    auto report = local_brain_doctor(machine.site());
    ASSERT_EQ(report.ok(), row.ok);
    EXPECT_EQ(row.ok ? dump_compact(*report) : report.error(), row.expected);
  }
}


// The Bun release archives on a local HTTPS server; their program is a stand-in Bun.
class BunReleases {
 public:
  // The served folder and the certificate have to exist before the server starts. The
  // certificate's path is kept, because sources() hands it to the client as the authority to
  // trust.
  BunReleases() {
    fs::create_directories(root());
    const auto certificate = korvane::testing::make_test_certificate(dir_.path());
    ca_ = certificate.cert;
    server_ = std::make_unique<korvane::testing::HttpsTestServer>(root(), certificate);
  }

  // Serves `release` holding a stand-in Bun of `mode` that records into `log`.
  void serve(const BunRelease& release, const std::string& mode, const fs::path& log) const {
    // Written outside the served folder. Its bytes are read back below and packed as the bun of
    // the archive.
    const fs::path program = dir_.path() / "program";
    install_runtime_stand_in(program, "bun", mode, log);
    const fs::path archive = root() / "oven-sh" / "bun" / "releases" / "download" / ("bun-v" + release.version) /
                             (release.asset + ".zip");
    fs::create_directories(archive.parent_path());
    // The program sits in a folder named after the asset and is marked 755, so that it can be run
    // once unpacked.
    const json layout = json::array({{{"name", release.asset + "/bun"}, {"data", read_file(program)}, {"mode", "755"}}});
    korvane::testing::run_or_fail(korvane::testing::python3(),
                                  {korvane::testing::fixture_path("downloads/make_zip.py").string(),
                                   archive.string(), layout.dump()});
  }

  BunSources sources() const {
    BunSources sources;
    sources.base_url = server_->url("");
    sources.test_ca_file = ca_;
    // Answers that no digest is pinned. The archives are built during the test, so a digest fixed
    // beforehand could not match them.
    sources.pinned = [](std::string_view) { return std::nullopt; };
    return sources;
  }

 private:
  fs::path root() const { return dir_.path() / "root"; }
  ScopedTempDir dir_;
  fs::path ca_;
  // Declared last and so destroyed first, while the folder it serves still exists.
  std::unique_ptr<korvane::testing::HttpsTestServer> server_;
};

BunRelease this_machines_bun() {
  // Asks the running kernel for the processor. Machine::processor, in contrast, is just what the
  // discovery is told.
  struct utsname names {};
  ::uname(&names);
  return current_bun_release(platform::Os::Linux, names.machine);
}

using Event = std::tuple<std::string, int, std::string>;

std::vector<Event> events_of(const korvane::testing::FakeShell& shell) {
  std::vector<Event> events;
  for (const auto& event : shell.events) {
    // Checked here for each event, since the returned tuples hold phase, pct and note but not the
    // name.
    EXPECT_EQ(event.name, "install-local-brain-progress");
    events.emplace_back(event.payload["phase"], event.payload["pct"].get<int>(), event.payload["note"]);
  }
  return events;
}

// What follows once GBrain is installed on a machine without a config.json. With one in place
// there are no init events, so the row with everything present lists its shorter sequence itself.
const std::vector<Event> kLaterSteps = {
    {"init", 0, "Initializing GBrain"},       {"init", 100, "GBrain initialized"},
    {"migrate", 0, "Applying migrations"},    {"migrate", 100, "Migrations applied"},
    {"config", 0, "Saving API keys and config"}, {"config", 100, "Config saved"},
    {"done", 100, "Local GBrain ready"}};

// Takes its list by value, so the steps are appended to a copy of its own.
std::vector<Event> then_later_steps(std::vector<Event> first) {
  first.insert(first.end(), kLaterSteps.begin(), kLaterSteps.end());
  return first;
}

TEST(InstallLocalBrain, EventsAndRunsForWhatTheMachineHas) {
  BunReleases releases;
  struct Row {
    const char* name;
    std::function<void(const Machine&)> prepare;
    std::string fresh_bun_mode;  // of the Bun the download brings
    bool ok;
    std::string error;
    std::vector<Event> events;
    const char* processor = "x86_64";
  };
  // When the downloaded Bun crashes, the legacy one is fetched after it, at 50 percent. The GBrain
  // step then fails because its program cannot be started, as there is no npm. With Node present
  // the ordinary Bun is not fetched at all, and on aarch64 the legacy one is left out too.
  const Row rows[] = {
      {"nothing installed", [](const Machine&) {}, "", true, "",
       then_later_steps({{"bun", 0, "Installing Bun runtime"},
                         {"bun", 100, "Bun runtime installed"},
                         {"gbrain", 0, "Installing GBrain"},
                         {"gbrain", 100, "GBrain installed"}})},
      {"a fresh Bun that crashes, no Node", [](const Machine&) {}, "crash", false,
       "GBrain-Installation: No such file or directory (os error 2)",
       {{"bun", 0, "Installing Bun runtime"},
        {"bun", 50, "Installing legacy Bun runtime (AVX2-free)"},
        {"bun", 100, "Bun runtime installed"},
        {"gbrain", 0, "Installing GBrain"}}},
      {"Node only", [](const Machine& m) { m.node_and_npm(); }, "", true, "",
       then_later_steps({{"bun", 50, "Installing legacy Bun runtime (AVX2-free)"},
                         {"bun", 100, "Legacy Bun runtime installed"},
                         {"gbrain", 0, "Installing GBrain"},
                         {"gbrain", 100, "GBrain installed"}})},
      {"Node only on an ARM processor: no legacy Bun", [](const Machine& m) { m.node_and_npm(); }, "", true, "",
       then_later_steps({{"gbrain", 0, "Installing GBrain"}, {"gbrain", 100, "GBrain installed"}}), "aarch64"},
      {"everything present",
       [](const Machine& m) {
         m.bun();
         m.gbrain();
         // An existing config.json, even an empty object, marks GBrain as initialised, so the init
         // step is left out.
         write(m.config(), "{}");
       },
       "", true, "",
       {{"migrate", 0, "Applying migrations"}, {"migrate", 100, "Migrations applied"},
        {"config", 0, "Saving API keys and config"}, {"config", 100, "Config saved"},
        {"done", 100, "Local GBrain ready"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine machine;
    machine.processor = row.processor;
    row.prepare(machine);
    releases.serve(this_machines_bun(), machine.modes(row.fresh_bun_mode), machine.log());
    releases.serve(legacy_bun_release(platform::Os::Linux), machine.modes(""), machine.log());
    auto site = machine.site();
    site.bun_sources = releases.sources();
    korvane::testing::FakeShell shell;
    auto answer = install_local_brain(shell, site);
    ASSERT_EQ(answer.ok(), row.ok) << (answer.ok() ? *answer : answer.error());
    if (row.ok) {
      EXPECT_EQ(*answer, "Lokales GBrain eingerichtet (0.9.1)");
    } else {
      EXPECT_EQ(answer.error(), row.error);
    }
    // Compared for the failing row as well: its events end with the start of the step that failed,
    // without a 100 for it.
    EXPECT_EQ(events_of(shell), row.events);
  }
}

TEST(InstallLocalBrain, RunsGbrainAsTheSettingsAskAndNoKeyOnACommandLine) {
  Machine machine;
  machine.bun();
  settings::Settings s;
  s.embedding_provider = "openai";
  s.embedding_model = "text-embedding-3-small";
  s.embedding_dimensions = 1024;
  // Both keys contain "geheim", so one search below finds either of them in a command line. The
  // blanks around this one must be gone in config.json.
  s.embedding_api_key = " sk-geheim ";
  s.synthesis_provider = "openrouter";
  s.synthesis_model = "gpt-x";
  s.reranker_provider = "local";
  s.llm_profiles[0].anthropic_api_key = "ant-geheim";
  korvane::testing::FakeShell shell;
  auto answer = install_local_brain(shell, machine.site(s));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Lokales GBrain eingerichtet (0.9.1)");

  // The key values appear in none of these runs. For the same synthesis choice set_synthesis_model
  // also unsets expansion_model, which the installation does not do.
  const std::vector<std::pair<std::string, Args>> expected = {
      {"bun", {"--version"}},
      {"bun", {"install", "-g", kGbrainSource}},
      {"gbrain", {"init", "--pglite", "--embedding-model", "openai:text-embedding-3-small",
                  "--embedding-dimensions", "1024"}},
      {"gbrain", {"apply-migrations", "--yes"}},
      {"gbrain", {"config", "set", "emotional_weight.high_tags",
                  R"(["prioritaet","wichtig","entscheidung","deadline","dringend"])"}},
      {"gbrain", {"config", "set", "spend.posture", "tokenmax"}},
      {"gbrain", {"config", "set", "models.default", "openai:gpt-x"}},
      {"gbrain", {"config", "set", "search.reranker.enabled", "true"}},
      {"gbrain", {"config", "set", "search.reranker.model", "llama-server-reranker:reranker"}},
  };
  // The first --version is kept and compared, as it is the first entry of the expected list. The
  // filter drops the later ones.
  std::vector<std::pair<std::string, Args>> seen;
  for (auto& run : machine.runs()) {
    // Runtime probes and version questions come and go with the status checks.
    if (run.second == Args{"--version"} && !seen.empty()) continue;
    seen.push_back(std::move(run));
  }
  EXPECT_EQ(seen, expected);
  // Goes through the unfiltered log, so the version questions left out above are searched too.
  for (const auto& run : stand_in_runs(machine.log())) {
    EXPECT_EQ(run["argv"].dump().find("geheim"), std::string::npos) << run.dump();
  }
  const json config = json::parse(read_file(machine.config()));
  EXPECT_EQ(config.value("openai_api_key", ""), "sk-geheim");
  EXPECT_EQ(config.value("anthropic_api_key", ""), "ant-geheim");
  struct stat info {};
  ASSERT_EQ(::stat(machine.config().c_str(), &info), 0);
  // The file now holds both keys, so nobody but its owner may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Requires some text, a # and 40 hexadecimal digits, the length of a full SHA-1 commit id. A
  // branch or version name in its place would not match.
  const auto pinned = std::regex("[^#]+#[0-9a-f]{40}");
  EXPECT_TRUE(std::regex_match(std::string(kGbrainSource), pinned)) << kGbrainSource;
}

TEST(InstallLocalBrain, KeysThatCannotBeWrittenAreReported) {
  const struct {
    const char* name;
    std::string config;
    std::string blank_key_then_key;  // two model profiles of the default id
    // In the third row the config is valid and must still hold nothing but a = 1 afterwards, with
    // no warning.
    std::string warning;             // empty: none
  } rows[] = {
      {"an array", "[1]", "", "config.json hat ein unerwartetes Format"},
      {"not JSON", "{kaputt", "", "config.json parsen: "},
      {"the first profile of the id has a blank key", "{\"a\": 1}", "x", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine machine;
    machine.bun();
    machine.gbrain();
    write(machine.config(), row.config);
    ::chmod(machine.config().c_str(), 0644);
    settings::Settings s;
    s.llm_profiles[0].anthropic_api_key = row.blank_key_then_key.empty() ? "ant" : "  ";
    if (!row.blank_key_then_key.empty()) {
      // The copy keeps the id of the first profile, and the next line gives it a usable key. The
      // blank first profile still decides: the later key is not taken in its place.
      s.llm_profiles.push_back(s.llm_profiles[0]);
      s.llm_profiles[1].anthropic_api_key = "ant-spaeter";
    }
    korvane::testing::FakeShell shell;
    auto answer = install_local_brain(shell, machine.site(s));
    // Keys that cannot be entered do not fail the installation. They turn into a warning behind
    // the success text.
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string prefix = "Lokales GBrain eingerichtet (0.9.1)";
    if (row.warning.empty()) {
      EXPECT_EQ(*answer, prefix);
      EXPECT_EQ(json::parse(read_file(machine.config())), json({{"a", 1}}));
    } else {
      // Tests that the answer starts with this text. The parser's own words after "config.json
      // parsen: " are left open; just the full stop at the end is checked.
      EXPECT_EQ(answer->rfind(prefix + " -- Achtung: Schlüssel konnten nicht in config.json eingetragen werden (" +
                                  row.warning, 0), 0u) << *answer;
      EXPECT_EQ(answer->back(), '.');
      // A config that cannot be read keeps its exact bytes and is not replaced by a new one.
      EXPECT_EQ(read_file(machine.config()), row.config);
    }
    // The mode was 0644 before the run. It is narrowed to 0600 in all three rows, even where no
    // key could be entered.
    struct stat info {};
    ASSERT_EQ(::stat(machine.config().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(InstallLocalBrain, ASettingsChangeSavedMeanwhileSurvives) {
  Machine machine;
  machine.bun();
  machine.gbrain();
  const fs::path file = machine.home() / "settings.json";
  settings::DefaultsSource source;
  // Supplies the address for the default profile. It differs from the real GBrain path, so the
  // test can tell that the installation changed it.
  source.local_brain_stdio_url = [] { return std::string("stdio:old serve"); };
  source.home_dir = [&] { return machine.home(); };
  settings::Settings stored = settings::load_settings_from(file, source);
  ASSERT_EQ(stored.gbrain_profiles.at(0).url, "stdio:old serve");
  ASSERT_TRUE(settings::write_settings_file_to(file, stored).ok());

  LocalBrainSite site = machine.site();
  // Returns the settings as they were before the language was saved. Writing this copy back as a
  // whole would undo the user's change.
  site.load_settings = [&] {
    settings::Settings copy = settings::load_settings_from(file, source);
    // The user saves while GBrain is being set up.
    settings::Settings changed = copy;
    changed.language = "en";
    EXPECT_TRUE(settings::write_settings_file_to(file, changed).ok());
    return copy;
  };
  // Applies the change to the file as it stands at that moment, so the new address and the new
  // language both end up in it.
  site.change_settings = [&](const std::function<void(settings::Settings&)>& change) {
    return settings::change_settings_file(file, change, source);
  };
  korvane::testing::FakeShell shell;
  auto answer = install_local_brain(shell, site);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const settings::Settings after = settings::load_settings_from(file, source);
  EXPECT_EQ(after.language, "en");
  // The address now starts the GBrain in Bun's folder; the profile had "stdio:old serve" before.
  EXPECT_EQ(after.gbrain_profiles.at(0).url, "stdio:" + (machine.bun_bin() / "gbrain").string() + " serve");

  // Repeats the installation with a save that fails. GBrain itself is ready, so the answer stays a
  // success and carries the reason as a warning.
  site.change_settings = [](const std::function<void(settings::Settings&)>&) { return Status{fail("Platte voll")}; };
  auto warned = install_local_brain(shell, site);
  ASSERT_TRUE(warned.ok());
  EXPECT_EQ(*warned, "Lokales GBrain eingerichtet (0.9.1) -- Achtung: Einstellungen konnten nicht gespeichert werden "
                     "(Platte voll). Der naechste Speicherversuch repariert es.");
}

TEST(InstallLocalBrain, ASecondInstallationWaitsAndFindsEverythingThere) {
  Machine machine;
  machine.bun();
  const auto site = machine.site();
  // One shell for each thread, so the two runs do not write into the same list of events.
  korvane::testing::FakeShell first_shell;
  korvane::testing::FakeShell second_shell;
  std::thread first([&] { EXPECT_TRUE(install_local_brain(first_shell, site).ok()); });
  std::thread second([&] { EXPECT_TRUE(install_local_brain(second_shell, site).ok()); });
  // The log is read after both threads have ended and is complete by then.
  first.join();
  second.join();
  int installs = 0;
  int inits = 0;
  for (const auto& [kind, args] : machine.runs()) {
    // Counts runs that begin with install and have more arguments, such as Bun's "install -g".
    // With one install and one init in total, the later thread must have found the work of the
    // earlier one.
    if (args.size() > 1 && args[0] == "install") ++installs;
    if (!args.empty() && args[0] == "init") ++inits;
  }
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(inits, 1);
}

TEST(UpdateLocalBrain, ReportsTheVersionBeforeAndAfter) {
  {
    Machine machine;
    machine.bun();
    machine.gbrain();
    EXPECT_EQ(update_local_brain(machine.site()).value_or("?"), "GBrain aktualisiert: 0.9.1 -> 0.9.2");
    EXPECT_EQ(update_local_brain(machine.site()).value_or("?"), "GBrain ist aktuell (0.9.2)");
    std::vector<Args> gbrain_steps;
    for (const auto& args : machine.gbrain_runs()) {
      if (args != Args{"--version"}) gbrain_steps.push_back(args);
    }
    // Migrations are applied on both calls, also on the one that leaves the version unchanged.
    EXPECT_EQ(gbrain_steps, (std::vector<Args>{{"apply-migrations", "--yes"}, {"apply-migrations", "--yes"}}));
  }
  {
    Machine machine;
    machine.bun();
    machine.gbrain("noversion");
    // Without a readable version the old one is empty, which leaves two spaces before the arrow.
    // The update goes ahead all the same.
    EXPECT_EQ(update_local_brain(machine.site()).value_or("?"), "GBrain aktualisiert:  -> 0.9.2");
  }
  {
    Machine machine;
    // Here `bun install` itself fails, and its error output becomes the reason in the answer.
    machine.bun("installfail");
    machine.gbrain();
    auto failed = update_local_brain(machine.site());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "GBrain-Update fehlgeschlagen: install kaputt");
  }
  {
    // GBrain through npm with only the legacy Bun: not what an update works on.
    Machine machine;
    machine.node_and_npm();
    install_runtime_stand_in(machine.npm_prefix() / "bin" / "gbrain", "gbrain", machine.modes(""), machine.log());
    install_runtime_stand_in(machine.legacy_bun(), "bun", machine.modes(""), machine.log());
    auto refused = update_local_brain(machine.site());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Lokales GBrain ist nicht installiert -- zuerst einrichten.");
  }
}

// The defaults stand for settings in which the user named just a provider. In the rows below,
// "local" with no model and 0 dimensions is taken as openai:bge-m3 at width 1024.
settings::Settings embeddings(std::string provider, std::string model = "", std::uint32_t dims = 0) {
  settings::Settings s;
  s.embedding_provider = std::move(provider);
  s.embedding_model = std::move(model);
  s.embedding_dimensions = dims;
  return s;
}

TEST(SetEmbeddingModel, EachModeRunsItsStepsAndKeepsABackupWhereItRebuilds) {
  struct Row {
    const char* name;
    std::string config;
    settings::Settings settings;
    std::string text;
    std::vector<Args> runs;
    std::string config_model;  // in config.json afterwards
    std::string backup;        // the database model in brain.pglite.bak afterwards ("-": none)
  };
  // A new width, 2560 to 1280, rebuilds the database even for the same model. Another model at the
  // same width, 1536, recomputes the stored pages with "embed --stale" and needs no backup.
  // Turning embeddings off rebuilds as well. When settings and config already agree, nothing runs.
  const Row rows[] = {
      {"same model, new width", R"({"embedding_model":"zeroentropyai:zembed-1","embedding_dimensions":2560})",
       embeddings("zeroentropy", "", 1280), "Embedding umgestellt auf zeroentropyai:zembed-1",
       {{"reinit-pglite", "--embedding-model", "zeroentropyai:zembed-1", "--embedding-dimensions", "1280", "--yes",
         "--no-sync"},
        {"apply-migrations", "--yes"}},
       "zeroentropyai:zembed-1", "zeroentropyai:zembed-1"},
      {"another model, same width",
       R"({"embedding_model":"openai:text-embedding-3-large","embedding_dimensions":1536})",
       embeddings("openai", "text-embedding-3-small", 1536),
       "Embedding auf openai:text-embedding-3-small umgestellt (Seiten neu berechnet, nichts verworfen)",
       {{"embed", "--stale"}}, "openai:text-embedding-3-small", "-"},
      {"embeddings off", R"({"embedding_model":"openai:bge-m3","embedding_dimensions":1024})", embeddings("none"),
       "Embedding deaktiviert (Keyword-Suche)",
       {{"init", "--pglite", "--force", "--no-embedding"}, {"apply-migrations", "--yes"}}, "", "openai:bge-m3"},
      {"off in both", "{}", embeddings(""), "Embedding ist bereits deaktiviert", {}, "", "-"},
      {"unchanged", R"({"embedding_model":"openai:bge-m3","embedding_dimensions":1024})", embeddings("local"),
       "Embedding ist bereits auf openai:bge-m3", {}, "openai:bge-m3", "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine machine;
    machine.bun();
    machine.gbrain();
    write(machine.config(), row.config);
    const auto current = read_gbrain_embedding_config(machine.config());
    // Marks the database with the model it was built for, so the backup can later be recognised as
    // the one made before the rebuild.
    write(machine.gbrain_dir() / "brain.pglite" / "model", current.model.value_or(""));
    // An older backup is there from the start in each row, to show whether the switch moves it or
    // leaves it alone.
    write(machine.gbrain_dir() / "brain.pglite.bak" / "model", "older");
    auto answer = set_embedding_model(machine.site(row.settings));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, row.text);
    std::vector<Args> steps;
    for (const auto& args : machine.gbrain_runs()) {
      // Version questions are left out, so the list holds just the steps that work on the
      // database.
      if (args != Args{"--version"}) steps.push_back(args);
    }
    EXPECT_EQ(steps, row.runs);
    EXPECT_EQ(read_gbrain_embedding_config(machine.config()).model.value_or(""), row.config_model);
    if (row.backup == "-") {
      // Nothing was rebuilt, so the older backup must still be in its place.
      EXPECT_EQ(read_file(machine.gbrain_dir() / "brain.pglite.bak" / "model"), "older");
    } else {
      // The older backup moved aside first, then the brain before the rebuild kept.
      EXPECT_EQ(read_file(machine.gbrain_dir() / "brain.pglite.bak" / "model"), row.backup);
      EXPECT_EQ(read_file(machine.gbrain_dir() / "brain.pglite.bak.prev" / "model"), "older");
    }
  }
}

TEST(SetEmbeddingModel, ABackupThatCannotBeMadeStopsTheSwitchWithTheCopysError) {
  Machine machine;
  machine.bun();
  machine.gbrain();
  write(machine.config(), R"({"embedding_model":"openai:bge-m3","embedding_dimensions":1024})");
  write(machine.gbrain_dir() / "brain.pglite" / "model", "openai:bge-m3");
  // A pipe in the database is nothing a copy can take.
  ASSERT_EQ(::mkfifo((machine.gbrain_dir() / "brain.pglite" / "pipe").c_str(), 0600), 0);
  auto answer = set_embedding_model(machine.site(embeddings("none")));
  ASSERT_FALSE(answer.ok());
  // The wording of the system error is left open, but a reason and an error number other than 0
  // have to be there.
  const std::regex copy_error("Sicherung von brain\\.pglite fehlgeschlagen: .+ \\(os error [1-9][0-9]*\\)");
  EXPECT_TRUE(std::regex_match(answer.error(), copy_error)) << answer.error();
  // No rebuilding command may have run, since without the backup the old database would be lost.
  // The config must still name the old model for the same reason.
  for (const auto& args : machine.gbrain_runs()) EXPECT_EQ(args, Args{"--version"});
  EXPECT_EQ(read_gbrain_embedding_config(machine.config()).model.value_or(""), "openai:bge-m3");
}

TEST(SetEmbeddingModel, StopsBeforeAnyRunWhenGbrainOrItsConfigIsNotUsable) {
  // `settings_read` tells how far the call gets. Without GBrain or without a config.json it ends
  // before the settings are loaded; a config.json that exists but is unusable is reported with the
  // settings already read.
  const struct {
    const char* name;
    bool gbrain;
    std::optional<std::string> config;
    bool settings_read;
    std::string error;
  } rows[] = {
      {"no GBrain", false, "{}", false, "Lokales GBrain ist nicht installiert -- zuerst einrichten."},
      {"no config.json", true, std::nullopt, false,
       "Lokales GBrain ist noch nicht initialisiert -- bitte zuerst einrichten."},
      {"config.json an array", true, "[]", true, "config.json hat ein unerwartetes Format"},
      {"config.json not JSON", true, "{\"embedding_model\":", true, "config.json parsen: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine machine;
    machine.bun();
    if (row.gbrain) machine.gbrain();
    if (row.config) write(machine.config(), *row.config);
    bool read = false;
    LocalBrainSite site = machine.site();
    // Replaces the site's function to note that it was called, and asks for a model so that a
    // switch would be due.
    site.load_settings = [&] {
      read = true;
      return embeddings("local");
    };
    auto answer = set_embedding_model(site);
    ASSERT_FALSE(answer.ok());
    // Compares the beginning, because the parser's message follows "config.json parsen: ".
    EXPECT_EQ(answer.error().rfind(row.error, 0), 0u) << answer.error();
    EXPECT_EQ(read, row.settings_read);
    for (const auto& args : machine.gbrain_runs()) EXPECT_EQ(args, Args{"--version"});
    if (row.config) {
      // The unusable file stays as it was, byte for byte, so the user can still repair it.
      EXPECT_EQ(read_file(machine.config()), *row.config);
    }
  }
}

}  // namespace
}  // namespace korvane::runtime
