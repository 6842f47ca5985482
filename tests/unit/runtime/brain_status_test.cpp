#include "runtime/brain_status.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/runtime_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// A home folder with stand-ins where discovery looks, and a PATH search that finds only what the
// test puts there.
struct StandInMachine {
  ScopedTempDir home;
  std::map<std::string, std::string> on_path;

  StandInMachine() {
    // npm answers a blank prefix unless a test says otherwise.
    const fs::path npm = home.path() / "tools/npm";
    testing::install_runtime_stand_in(npm, "npm");
    // Being in on_path is what makes a program findable by name; the file's location under
    // tools/npm is not on the PATH given below.
    on_path["npm"] = npm.string();
  }
  fs::path at(const std::string& relative) const { return home.path() / relative; }
  Discovery discovery() const {
    Discovery d;
    // The lambdas hold copies, so a Discovery does not refer back to this struct, and later
    // changes to on_path do not reach it. Variables other than these three read as unset.
    d.env = [home = home.path().string()](const char* name) -> std::optional<std::string> {
      // Wrapping the name in a string_view compares the text; == on two char pointers would
      // compare addresses.
      const std::string_view n(name);
      if (n == "HOME") return home;
      if (n == "XDG_DATA_HOME") return home + "/data";
      if (n == "PATH") return "/usr/bin:/bin";
      return std::nullopt;
    };
    d.find = [paths = on_path](const std::string& name) -> std::optional<std::string> {
      auto it = paths.find(name);
      if (it == paths.end()) return std::nullopt;
      return it->second;
    };
    return d;
  }
};

TEST(LocalBrainStatus, ReadsTheMachine) {
  struct Row {
    const char* name;
    std::string bun_mode;  // "-": no Bun
    bool node;
    std::string gbrain_mode;  // "-": no GBrain program
    bool config;
    bool bun;
    std::optional<std::string> version;
    std::string runtime;
  };
  const Row rows[] = {
      {"working bun and gbrain", "", false, "", true, true, "0.9.1", "bun"},
      {"version printed as nothing", "", false, "emptyversion", false, true, "", "bun"},
      {"version refused", "", false, "noversion", true, true, std::nullopt, "bun"},
      {"no gbrain: not asked", "", false, "-", false, true, std::nullopt, "bun"},
      {"neither bun nor node, a stale program", "-", false, "", true, false, std::nullopt, "none"},
      {"crashing bun without legacy bun", "crash", true, "", true, false, std::nullopt, "bun_crashed"},
      {"node without legacy bun", "-", true, "", false, false, std::nullopt, "node"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StandInMachine machine;
    // With a crashing Bun or Node GBrain comes through npm, into the program's own prefix.
    const bool by_npm = row.runtime == "bun_crashed" || row.runtime == "node";
    // This path is expected in stdio_url even in the row where no GBrain is installed, so the
    // address follows from the runtime and not from the file being found.
    const fs::path gbrain = machine.at(by_npm ? "data/Korvane/npm/bin/gbrain" : ".bun/bin/gbrain");
    if (row.bun_mode != "-") testing::install_runtime_stand_in(machine.at(".bun/bin/bun"), "bun", row.bun_mode);
    if (row.gbrain_mode != "-") testing::install_runtime_stand_in(gbrain, "gbrain", row.gbrain_mode);
    // Only the lookup table learns of Node; no file is created for it.
    if (row.node) machine.on_path["node"] = "/usr/bin/node";
    if (row.config) {
      fs::create_directories(machine.at(".gbrain"));
      std::ofstream(machine.at(".gbrain/config.json")) << "{}";
    }
    const LocalBrainStatus status = local_brain_status(machine.discovery());
    EXPECT_EQ(status.bun, row.bun);
    EXPECT_EQ(status.gbrain, row.gbrain_mode != "-");
    EXPECT_EQ(status.initialized, row.config);
    EXPECT_EQ(status.version, row.version);
    // ASSERT stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(status.runtime.has_value());
    EXPECT_EQ(runtime_name(*status.runtime), row.runtime);
    EXPECT_EQ(status.stdio_url, "stdio:" + gbrain.string() + " serve");
  }
}

TEST(LocalBrainStatus, AConfigFolderIsNoInitialisedBrain) {
  StandInMachine machine;
  // create_directories makes config.json itself a folder, so a check for mere existence would
  // wrongly pass. The plan is refused for the same reason.
  fs::create_directories(machine.at(".gbrain/config.json"));
  EXPECT_FALSE(local_brain_status(machine.discovery()).initialized);
  auto plan = embedding_plan(machine.discovery(), [] { return settings::Settings{}; });
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "Lokales GBrain ist noch nicht initialisiert.");
}

// The two absent optionals are written differently: a missing version becomes null, a missing
// runtime drops its key. The comparison is on the whole text, so key order counts too.
TEST(LocalBrainStatus, RecordInKeyOrder) {
  LocalBrainStatus status;
  status.bun = true;
  status.version = "1.0";
  status.stdio_url = "stdio:/g serve";
  EXPECT_EQ(dump_compact(status.to_json()),
            R"({"bun":true,"gbrain":false,"initialized":false,"version":"1.0","stdio_url":"stdio:/g serve"})")
      << "an absent runtime leaves its key out";
  status.version.reset();
  status.runtime = LocalBrainRuntime::BunCrashed;
  EXPECT_EQ(dump_compact(status.to_json()),
            R"({"bun":true,"gbrain":false,"initialized":false,"version":null,"runtime":"bun_crashed","stdio_url":"stdio:/g serve"})");
}

TEST(EmbeddingPlan, DecidesTheSwitch) {
  struct Row {
    const char* name;
    std::optional<std::string> current;
    std::uint32_t current_dims;
    std::optional<std::string> next;
    std::uint32_t next_dims;
    EmbeddingSwitch mode;
    bool destructive;
  };
  // Reembed keeps the stored width and is not destructive, as with openai:a to openai:b at 1536. A
  // different width means Reinit, and so does a pair of zero widths under a new model, so equal
  // numbers alone are not enough. Disable and Reinit are the destructive modes.
  const Row rows[] = {
      {"off and off", std::nullopt, 0, std::nullopt, 0, EmbeddingSwitch::Noop, false},
      {"off, stored dims ignored", std::nullopt, 768, std::nullopt, 0, EmbeddingSwitch::Noop, false},
      {"turned off", "openai:a", 1536, std::nullopt, 0, EmbeddingSwitch::Disable, true},
      {"turned on", std::nullopt, 0, "openai:a", 1536, EmbeddingSwitch::Reinit, true},
      {"unchanged", "openai:a", 1536, "openai:a", 1536, EmbeddingSwitch::Noop, false},
      {"same model, new width", "zeroentropyai:zembed-1", 2560, "zeroentropyai:zembed-1", 1280,
       EmbeddingSwitch::Reinit, true},
      {"new model, same width", "openai:a", 1536, "openai:b", 1536, EmbeddingSwitch::Reembed, false},
      {"new model, both widths 0", "x:a", 0, "x:b", 0, EmbeddingSwitch::Reinit, true},
      {"new model, new width", "openai:a", 1536, "voyage:v", 1024, EmbeddingSwitch::Reinit, true},
      {"letter case counts", "openai:A", 1536, "openai:a", 1536, EmbeddingSwitch::Reembed, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EmbeddingPlan plan;
    // The mode is stored in a plan because destructive() is derived from it.
    plan.mode = decide_embedding_switch({row.current, row.current_dims}, row.next, row.next_dims);
    EXPECT_EQ(plan.mode, row.mode);
    EXPECT_EQ(plan.destructive(), row.destructive);
  }
}

TEST(EmbeddingPlan, ComparesConfigJsonWithTheSettings) {
  StandInMachine machine;
  // Records whether embedding_plan() called the loader, so the first call can prove that a missing
  // config.json ends the work before the settings are read.
  bool loaded = false;
  const auto load = [&] {
    loaded = true;
    settings::Settings s;
    s.embedding_provider = "openai";
    s.embedding_model = "text-embedding-3-large";
    return s;
  };
  auto missing = embedding_plan(machine.discovery(), load);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Lokales GBrain ist noch nicht initialisiert.");
  EXPECT_FALSE(loaded) << "the settings are not read without config.json";

  fs::create_directories(machine.at(".gbrain"));
  // The blanks around the stored model are deliberate: the plan below shows it without them.
  std::ofstream(machine.at(".gbrain/config.json"))
      << R"({"embedding_model":" openai:text-embedding-3-small ","embedding_dimensions":1536})";
  auto plan = embedding_plan(machine.discovery(), load);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The new name is provider and model joined by a colon. Both widths are 1536 and the names
  // differ, so the outcome is reembed and nothing is lost.
  EXPECT_EQ(dump_compact(plan->to_json()),
            R"({"current_model":"openai:text-embedding-3-small","current_dims":1536,)"
            R"("new_model":"openai:text-embedding-3-large","new_dims":1536,"mode":"reembed","destructive":false})");

  // This is valid JSON but not an object. The file still exists, so the plan succeeds with no
  // current model and width 0, and going from no model to one gives reinit.
  std::ofstream(machine.at(".gbrain/config.json"), std::ios::trunc) << "[1,2]";
  plan = embedding_plan(machine.discovery(), load);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(dump_compact(plan->to_json()),
            R"({"current_model":null,"current_dims":0,"new_model":"openai:text-embedding-3-large",)"
            R"("new_dims":1536,"mode":"reinit","destructive":true})")
      << "an unreadable config.json reads as no model";
}

}  // namespace
}  // namespace korvane::runtime
