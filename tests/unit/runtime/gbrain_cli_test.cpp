/*
 * Checks the argument lists and environment pairs built for each gbrain run, and then how such a
 * run becomes a command. The builders only produce data, so a table can compare them without
 * starting a process. The second test adds the runtime and the search path, which together decide
 * the program and its final environment.
 */
#include "runtime/gbrain_cli.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace korvane::runtime {
namespace {

using Args = std::vector<std::string>;
using settings::EnvList;

// The blanks around model and key are deliberate: the expected runs below show both trimmed.
settings::Settings openai_settings() {
  settings::Settings s;
  s.embedding_provider = "openai";
  s.embedding_model = " text-embedding-3-small ";
  s.embedding_api_key = " sk-test ";
  s.embedding_dimensions = 512;
  return s;
}

// Only the init runs take proxy pairs, and these follow the key. Runs that touch no embeddings,
// such as doctor or dream, get an empty environment, so the key is not handed to them.
TEST(GbrainCli, EachRunWithItsArgumentsAndEnvironment) {
  const settings::Settings openai = openai_settings();
  settings::Settings local;
  // Only the provider is set, so the model, the 1024 dimensions and the server address expected
  // below do not come from the user's settings.
  local.embedding_provider = "local";
  const settings::Settings off;  // embeddings off
  const platform::ProxyPairs proxy = {{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", "localhost"}};
  const EnvList openai_env = {{"OPENAI_API_KEY", "sk-test"}};
  const EnvList local_env = {{"OPENAI_API_KEY", "korvane-local"},
                             {"OPENAI_BASE_URL", "http://127.0.0.1:8766/v1"}};

  struct Row {
    const char* name;
    GbrainArgs run;
    Args args;
    EnvList env;
  };
  // The rebuild for a new width takes model and width from its arguments: 1280 wins over the 512
  // in the settings, which still supply the key. A rebuild without vectors passes the key as well.
  const Row rows[] = {
      {"init with the settings' model and dimensions", gbrain_init(openai, proxy),
       {"init", "--pglite", "--embedding-model", "openai:text-embedding-3-small",
        "--embedding-dimensions", "512"},
       {openai_env[0], proxy[0], proxy[1]}},
      {"init with the local server", gbrain_init(local, {}),
       {"init", "--pglite", "--embedding-model", "openai:bge-m3", "--embedding-dimensions", "1024"},
       local_env},
      {"init without embeddings", gbrain_init(off, proxy), {"init", "--pglite", "--no-embedding"},
       proxy},
      {"rebuild without vectors", gbrain_init_without_embedding(openai),
       {"init", "--pglite", "--force", "--no-embedding"}, openai_env},
      {"rebuild for a new width", gbrain_reinit_pglite(openai, "zeroentropyai:zembed-1", 1280),
       {"reinit-pglite", "--embedding-model", "zeroentropyai:zembed-1", "--embedding-dimensions",
        "1280", "--yes", "--no-sync"},
       openai_env},
      {"migrations", gbrain_apply_migrations(), {"apply-migrations", "--yes"}, {}},
      {"re-embedding", gbrain_embed_stale(openai), {"embed", "--stale"}, openai_env},
      {"doctor", gbrain_doctor(), {"doctor", "--json"}, {}},
      {"version", gbrain_version(), {"--version"}, {}},
      {"dream", gbrain_dream(false), {"dream", "--json"}, {}},
      {"dream, dry run", gbrain_dream(true), {"dream", "--json", "--dry-run"}, {}},
      {"config set", gbrain_config_set(GbrainConfigKey::HighTags, R"(["a","b"])"),
       {"config", "set", "emotional_weight.high_tags", R"(["a","b"])"}, {}},
      {"config unset", gbrain_config_unset(GbrainConfigKey::ExpansionModel),
       {"config", "unset", "expansion_model"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.run.args, row.args);
    EXPECT_EQ(row.run.env, row.env);
  }

  const std::pair<GbrainConfigKey, const char*> keys[] = {
      {GbrainConfigKey::HighTags, "emotional_weight.high_tags"},
      {GbrainConfigKey::SpendPosture, "spend.posture"},
      {GbrainConfigKey::ModelsDefault, "models.default"},
      {GbrainConfigKey::ExpansionModel, "expansion_model"},
      {GbrainConfigKey::RerankerEnabled, "search.reranker.enabled"},
      {GbrainConfigKey::RerankerModel, "search.reranker.model"},
  };
  // These names are keys in gbrain's configuration, so renaming an enum value must not change
  // them.
  for (const auto& [key, name] : keys) EXPECT_EQ(gbrain_config_key_name(key), name);
}

// The fresh home holds no gbrain, yet the command is built: its path follows from HOME and the
// runtime without the file having to exist.
TEST(GbrainCli, TheCommandCarriesPathThenThePairs) {
  testing::ScopedTempDir home;
  Discovery d;
  d.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.path().string();
    return std::nullopt;
  };
  const GbrainArgs run = gbrain_embed_stale(openai_settings());
  auto command = gbrain_run_command(d, {LocalBrainRuntime::Bun, ""}, "/b:/usr/bin", run);
  ASSERT_TRUE(command.ok()) << command.error();
  EXPECT_EQ(command->program, (home.path() / ".bun/bin/gbrain").string());
  EXPECT_EQ(command->args, (Args{"embed", "--stale"}));
  EXPECT_EQ(command->env.get("PATH"), "/b:/usr/bin");
  EXPECT_EQ(command->env.get("OPENAI_API_KEY"), "sk-test");

  auto none = gbrain_run_command(d, {LocalBrainRuntime::None, ""}, "", run);
  ASSERT_FALSE(none.ok());
  // The failure is passed on unchanged from gbrain_command, so both ways report the same text.
  EXPECT_EQ(none.error(), gbrain_command(d, {LocalBrainRuntime::None, ""}).error());
}

}  // namespace
}  // namespace korvane::runtime
