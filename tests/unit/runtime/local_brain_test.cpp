#include "runtime/local_brain.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/tools.hpp"
#include "support/fixtures.hpp"
#include "support/runtime_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::install_runtime_stand_in;
using korvane::testing::ScopedTempDir;
using korvane::testing::stand_in_runs;
using Args = std::vector<std::string>;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A machine in a temporary folder: a home with Bun's folder, a PATH of stand-ins, the record of
// every stand-in run, and a settings document of its own.
class Machine {
 public:
  Machine() {
    fs::create_directories(home());
    fs::create_directories(bin());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path log() const { return dir_.path() / "runs.jsonl"; }
  fs::path bun_bin() const { return home() / ".bun" / "bin"; }

  void bun(const std::string& mode = "") const {
    install_runtime_stand_in(bun_bin() / "bun", "bun", mode, log());
  }
  void gbrain(const std::string& mode = "") const {
    install_runtime_stand_in(bun_bin() / "gbrain", "gbrain", mode, log());
  }

  Discovery discovery() const {
    Discovery d;
    d.os = platform::Os::Linux;
    const std::string home_text = home().string();
    const std::string path = bin().string();
    const std::string data = (dir_.path() / "data").string();
    d.env = [home_text, path, data](const char* name) -> std::optional<std::string> {
      const std::string_view n(name);
      if (n == "HOME") return home_text;
      if (n == "PATH") return path;
      if (n == "XDG_DATA_HOME") return data;
      return std::nullopt;
    };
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
    return site;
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
    EXPECT_EQ(machine.gbrain_runs(), row.runs);
  }
}

TEST(LocalBrainChoices, WithoutGbrainNothingRuns) {
  Machine machine;
  machine.bun();
  const std::string missing = "Lokales GBrain ist nicht installiert -- zuerst einrichten.";
  for (auto* operation : {&set_reranker, &set_synthesis_model}) {
    auto answer = (*operation)(machine.site());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), missing);
  }
  auto doctor = local_brain_doctor(machine.site());
  ASSERT_FALSE(doctor.ok());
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
  const Row rows[] = {
      {"blank lines around the report", "printf '\\n  {\"health_score\":0.87,\"status\":\"warn\"}\\n\\n'", true,
       R"({"health_score":0.87,"status":"warn"})"},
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
    write(gbrain, "#!/bin/sh\n[ \"$1 $2\" = \"doctor --json\" ] || exit 9\n" + row.script + "\n");
    ::chmod(gbrain.c_str(), 0755);
    auto report = local_brain_doctor(machine.site());
    ASSERT_EQ(report.ok(), row.ok);
    EXPECT_EQ(row.ok ? report->dump() : report.error(), row.expected);
  }
}

}  // namespace
}  // namespace korvane::runtime
