#include "runtime/ollama.hpp"

#include <gtest/gtest.h>

#include "platform/tools.hpp"
#include "support/fixtures.hpp"
#include "support/runtime_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::ScopedTempDir;

constexpr const char* kList =
    "NAME                       ID              SIZE      MODIFIED\r\n"
    "bge-m3:latest              790764642607    1.2 GB    2 days ago\r\n"
    "\n"
    "llama3:70b\t365c0bd3c000    39 GB     3 weeks ago\n"
    "nomic-embed-text";

TEST(OllamaListsModel, MatchesTheNameWithAnyTagExactlyAndCaseSensitively) {
  const struct {
    const char* model;
    bool listed;
  } rows[] = {
      {"bge-m3", true},             // no tag asked: any tag counts
      {"bge-m3:latest", true},
      {"bge-m3:q8", true},          // the tag is ignored
      {"llama3:8b", true},          // only llama3:70b is listed
      {"BGE-M3", false},            // case matters
      {"bge", false},               // a prefix is no name
      {"nomic-embed-text", true},   // the last line has no line feed
      {"NAME", true},               // the header is read like any line
      {"ID", false},                // only the first word counts
      {":latest", false},           // a blank line names no model
      {"latest", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    EXPECT_EQ(ollama_lists_model(kList, row.model), row.listed);
  }
}

class OllamaTest : public ::testing::Test {
 protected:
  // The stand-in `ollama` in the tool table, with `mode` (see the stand-in).
  void stand_in(const std::string& mode) {
    korvane::testing::install_runtime_stand_in(program_, "ollama", mode, log_);
    override_.emplace(platform::Tool::Ollama, program_);
  }
  std::vector<nlohmann::json> runs() const { return korvane::testing::stand_in_runs(log_); }

  ScopedTempDir dir_;
  fs::path program_ = dir_.path() / "bin" / "ollama";
  fs::path log_ = dir_.path() / "runs.jsonl";
  std::optional<platform::ScopedToolOverride> override_;
};

TEST_F(OllamaTest, StatusAsksTheListOnlyWhenOllamaIsThereAndAModelIsNamed) {
  const struct {
    const char* name;
    const char* mode;  ///< nullptr: no ollama at all
    const char* model;
    const char* status;
    std::size_t runs;
  } rows[] = {
      {"listed with a tag, asked without", "models=bge-m3:latest", "  bge-m3 ",
       R"({"installed":true,"model_present":true})", 1},
      {"not listed", "models=llama3:70b", "bge-m3", R"({"installed":true,"model_present":false})", 1},
      {"blank model: no list", "models=bge-m3:latest", "  ",
       R"({"installed":true,"model_present":false})", 0},
      {"list fails", "listfail,models=bge-m3", "bge-m3",
       R"({"installed":true,"model_present":false})", 1},
      {"no ollama", nullptr, "bge-m3", R"({"installed":false,"model_present":false})", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(log_);
    if (row.mode) {
      stand_in(row.mode);
    } else {
      override_.reset();
      override_.emplace(platform::Tool::Ollama, std::nullopt);
    }
    EXPECT_EQ(ollama_status(row.model).to_json().dump(), row.status);
    EXPECT_EQ(runs().size(), row.runs);
    if (row.runs) {
      EXPECT_EQ(runs()[0]["argv"], nlohmann::json({"list"}));
    }
  }
}

TEST_F(OllamaTest, PullTrimsTheNameAndNamesTheFailure) {
  stand_in("");
  EXPECT_EQ(ollama_pull_model(" \t ").error(), "Kein Modellname angegeben.");
  EXPECT_TRUE(runs().empty()) << "nothing is started for a blank name";

  // A name that would be shell text reaches ollama as one argument.
  auto pulled = ollama_pull_model("  bge-m3; touch pwned  ");
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(*pulled, "Modell bge-m3; touch pwned geladen");
  EXPECT_EQ(runs().back()["argv"], nlohmann::json({"pull", "bge-m3; touch pwned"}));

  stand_in("pullfail");
  EXPECT_EQ(ollama_pull_model("bge-m3").error(),
            "Ollama-Modell laden fehlgeschlagen: Error: pull model manifest: file does not exist");

  override_.reset();
  override_.emplace(platform::Tool::Ollama, dir_.path() / "missing" / "ollama");
  EXPECT_EQ(ollama_pull_model("bge-m3").error(),
            "Ollama-Modell laden: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane::runtime
