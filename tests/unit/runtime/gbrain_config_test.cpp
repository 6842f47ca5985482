#include "runtime/gbrain_config.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/runtime_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedTempDir;

// Creates missing parent folders and replaces old content. The stream is closed when the statement
// ends, so the code under test sees all bytes.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600. stat follows
// links, and if it fails the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The lambda owns a copy of the path as text, so the Discovery stays valid after the argument is
// gone. Only HOME and PATH are answered; find is left unset.
Discovery home_discovery(const fs::path& home) {
  Discovery d;
  d.env = [home = home.string()](const char* name) -> std::optional<std::string> {
    const std::string_view n(name);
    if (n == "HOME") return home;
    if (n == "PATH") return "/usr/bin:/bin";
    return std::nullopt;
  };
  return d;
}

// The two values are judged separately: a bad dimension becomes 0 while the model "m" is kept.
// Only a whole, non-negative number within 32 bits counts, so 4294967296 gives 0 and does not
// wrap, and a number written as a string is not converted.
TEST(GbrainConfig, ReadsTheEmbeddingModelAndDimensions) {
  struct Row {
    const char* name;
    std::optional<std::string> content;  // none: no file
    EmbeddingConfig expected;
  };
  const Row rows[] = {
      {"no file", std::nullopt, {}},
      {"model trimmed, dimensions", R"({"embedding_model":" bge-m3 ","embedding_dimensions":1024})",
       {"bge-m3", 1024}},
      {"blank model", R"({"embedding_model":"   ","embedding_dimensions":0})", {}},
      {"empty model", R"({"embedding_model":""})", {}},
      {"model not a string", R"({"embedding_model":5})", {}},
      {"negative", R"({"embedding_model":"m","embedding_dimensions":-5})", {"m", 0}},
      {"fraction", R"({"embedding_model":"m","embedding_dimensions":1024.5})", {"m", 0}},
      {"string of digits", R"({"embedding_model":"m","embedding_dimensions":"1024"})", {"m", 0}},
      {"beyond 32 bits", R"({"embedding_dimensions":4294967296})", {}},
      {"an array", R"(["embedding_model"])", {}},
      {"not JSON", "{embedding_model", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    const fs::path config = dir.path() / "config.json";
    // Skipped for the first row, so a missing file is really missing and not just empty.
    if (row.content) write(config, *row.content);
    EXPECT_EQ(read_gbrain_embedding_config(config), row.expected);
  }
}

// Sorting is by byte value, which puts "Alpha" before the lower-case keys, and it reaches into
// nested objects. Arrays and objects without content stay on one line, and no line feed follows
// the last brace.
TEST(GbrainConfig, AnEditSortsKeysAndKeepsWhatItDoesNotKnow) {
  ScopedTempDir dir;
  const fs::path config = dir.path() / "config.json";
  write(config, R"({"zeta":{"b":1,"a":[]},"embedding_model":"old","Alpha":{},"n":1.5})");
  ::chmod(config.c_str(), 0644);
  ASSERT_TRUE(update_gbrain_config_json(config, "openai:text-embedding-3-large").ok());
  EXPECT_EQ(read_file(config),
            "{\n"
            "  \"Alpha\": {},\n"
            "  \"embedding_model\": \"openai:text-embedding-3-large\",\n"
            "  \"n\": 1.5,\n"
            "  \"zeta\": {\n"
            "    \"a\": [],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  // The file starts as 0644 and may come to hold a key, so an edit also narrows its rights.
  EXPECT_EQ(mode_of(config), 0600u);
}

// Passing these through a double would turn 1.10 into 1.1 and lose digits of the 23-digit number,
// which fits no 64-bit integer. The edit must therefore carry number text along unchanged.
TEST(GbrainConfig, AnEditKeepsTheTextOfEveryNumber) {
  ScopedTempDir dir;
  const fs::path config = dir.path() / "config.json";
  write(config, R"({"w":1.10,"e":1e2,"big":12345678901234567890123,"embedding_dimensions":1024,"embedding_model":"m"})");
  ASSERT_TRUE(update_gbrain_config_json(config, "neu").ok());
  EXPECT_EQ(read_file(config),
            "{\n"
            "  \"big\": 12345678901234567890123,\n"
            "  \"e\": 1e2,\n"
            "  \"embedding_dimensions\": 1024,\n"
            "  \"embedding_model\": \"neu\",\n"
            "  \"w\": 1.10\n"
            "}");
  // Keeping the text must not turn the number into a string: the reader still has to see 1024 as a
  // number.
  EXPECT_EQ(read_gbrain_embedding_config(config).dimensions, 1024u);
}

// Renaming a new file over the link would replace the link and leave the linked file with its old
// content. The edit has to reach the real file behind it.
TEST(GbrainConfig, ALinkedFileKeepsItsLink) {
  ScopedTempDir dir;
  const fs::path real = dir.path() / "dotfiles" / "gbrain.json";
  write(real, R"({"embedding_model":"old"})");
  const fs::path config = dir.path() / ".gbrain" / "config.json";
  fs::create_directories(config.parent_path());
  fs::create_symlink(real, config);
  ASSERT_TRUE(update_gbrain_config_json(config, "new").ok());
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(read_file(real), "{\n  \"embedding_model\": \"new\"\n}");
  // Counts the entries of the folder; the link itself is the one allowed.
  EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left beside the link";
}

TEST(GbrainConfig, RightsAreRestrictedToTheUser) {
  ScopedTempDir dir;
  const fs::path config = dir.path() / "config.json";
  write(config, "{}");
  ::chmod(config.c_str(), 0664);
  enforce_gbrain_config_perms(config);
  EXPECT_EQ(mode_of(config), 0600u);
  // A missing file is passed over quietly and must not be created by the call.
  enforce_gbrain_config_perms(dir.path() / "missing.json");
  EXPECT_FALSE(fs::exists(dir.path() / "missing.json"));
}

// An edit rewrites the whole file, so anything that cannot be carried over exactly is refused
// before a byte is written. A repeated key is one such case: only one of the two values could
// survive.
TEST(GbrainConfig, AFileThatCannotBeEditedKeepsItsBytes) {
  struct Row {
    const char* name;
    std::optional<std::string> content;
    std::string error_start;
  };
  const Row rows[] = {
      {"missing", std::nullopt, "config.json lesen: No such file or directory (os error 2)"},
      {"an array", R"(["x"])", "config.json hat ein unerwartetes Format"},
      {"not JSON", "{\"a\":", "config.json parsen: "},
      {"a repeated key", R"({"a":1,"a":2})", "config.json parsen: "},
      {"a byte-order mark", "\xef\xbb\xbf{}", "config.json parsen: "},
      {"invalid UTF-8", "{\"a\":\"\xff\"}", "config.json parsen: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    const fs::path config = dir.path() / "config.json";
    if (row.content) write(config, *row.content);
    const Status edited = update_gbrain_config_json(config, "m");
    ASSERT_FALSE(edited.ok());
    // Only the start is fixed, because the parser's own detail follows the colon.
    EXPECT_EQ(edited.error().rfind(row.error_start, 0), 0u) << edited.error();
    if (row.content) {
      EXPECT_EQ(read_file(config), *row.content);
    }
  }
  // A folder is the case where opening may work but reading fails, so it is checked apart from the
  // table.
  ScopedTempDir dir;
  const Status folder = update_gbrain_config_json(dir.path(), "m");
  EXPECT_EQ(folder.error(), "config.json lesen: Is a directory (os error 21)");
}

// The provider is trimmed but compared with its letter case, so "OpenAI" stores nothing. A blank
// key counts as none, and no empty entry is written for it.
TEST(GbrainConfig, TheOpenAiKeyGoesIntoTheFileOnlyForOpenAi) {
  struct Row {
    const char* name;
    std::string provider, key;
    std::optional<std::string> stored;
  };
  const Row rows[] = {
      {"openai with a key, trimmed", " openai ", "  sk-abc ", "sk-abc"},
      {"provider in capitals", "OpenAI", "sk-abc", std::nullopt},
      {"blank key", "openai", "   ", std::nullopt},
      {"another provider", "voyage", "pa-1", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    const fs::path config = dir.path() / "config.json";
    // The extra key shows that storing or skipping the API key leaves the rest of the file alone.
    write(config, R"({"other":true})");
    settings::Settings s;
    s.embedding_provider = row.provider;
    s.embedding_api_key = row.key;
    set_gbrain_openai_key(config, s);
    const json stored = json::parse(read_file(config));
    EXPECT_TRUE(stored.at("other").get<bool>());
    if (row.stored) {
      EXPECT_EQ(stored.at("openai_api_key"), *row.stored);
    } else {
      EXPECT_FALSE(stored.contains("openai_api_key"));
    }
  }
}

// The current backup takes the place of the older one, but only if it exists. Without that
// condition, a call with no new backup would throw away the last one left.
TEST(GbrainConfig, RotatesTheDatabaseBackup) {
  struct Row {
    const char* name;
    bool bak, prev_folder;
  };
  const Row rows[] = {
      {"no backup: the older one stays", false, true},
      {"backup moves over a folder of files", true, true},
      {"backup moves, nothing older", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir home;
    const fs::path folder = home.path() / ".gbrain";
    const fs::path bak = folder / "brain.pglite.bak";
    const fs::path prev = folder / "brain.pglite.bak.prev";
    if (row.bak) write(bak / "PG_VERSION", "new");
    if (row.prev_folder) {
      write(prev / "PG_VERSION", "old");
      // A nested file makes the old folder non-empty in depth, so a plain rename over it would
      // fail and it has to be cleared first.
      write(prev / "base" / "1", "old");
    }
    rotate_pglite_backup(home_discovery(home.path()));
    if (row.bak) {
      EXPECT_FALSE(fs::exists(bak));
      EXPECT_EQ(read_file(prev / "PG_VERSION"), "new");
      // The new backup has no "base", so finding one here would mean the two folders were merged.
      EXPECT_FALSE(fs::exists(prev / "base"));
    } else if (row.prev_folder) {
      EXPECT_EQ(read_file(prev / "PG_VERSION"), "old");
    }
  }
}

// Switching on takes two runs, first the flag and then the model; "none" and an empty provider
// take one run that only clears the flag. The runs are independent: if the first fails, the second
// is still tried.
TEST(GbrainConfig, RerankerRunsThroughGbrain) {
  using Args = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string provider;
    std::string mode;  // of the stand-in
    std::vector<Args> runs;
  };
  const Args enabled = {"config", "set", "search.reranker.enabled", "true"};
  const Row rows[] = {
      {"local", "local", "",
       {enabled, {"config", "set", "search.reranker.model", "llama-server-reranker:reranker"}}},
      {"zeroentropy", " zeroentropy ", "",
       {enabled, {"config", "set", "search.reranker.model", "zeroentropyai:zerank-2"}}},
      {"none", "none", "", {{"config", "set", "search.reranker.enabled", "false"}}},
      {"empty", "", "", {{"config", "set", "search.reranker.enabled", "false"}}},
      {"a failing first run does not stop the second", "local", "fail",
       {enabled, {"config", "set", "search.reranker.model", "llama-server-reranker:reranker"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir home;
    const fs::path log = home.path() / "runs.jsonl";
    // Placed where the Bun runtime looks for gbrain under this home, so the real program is never
    // started.
    testing::install_runtime_stand_in(home.path() / ".bun/bin/gbrain", "gbrain", row.mode, log);
    settings::Settings s;
    s.reranker_provider = row.provider;
    apply_reranker_config(home_discovery(home.path()), s, "/korvane/path",
                          {LocalBrainRuntime::Bun, ""});
    const auto runs = testing::stand_in_runs(log);
    // An ASSERT, because the loop below indexes the expected list by the number of logged runs.
    ASSERT_EQ(runs.size(), row.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i]["argv"].get<Args>(), row.runs[i]);
      // The given search path must replace the "/usr/bin:/bin" that the Discovery would answer.
      EXPECT_EQ(runs[i]["env"]["PATH"], "/korvane/path");
    }
  }

  // Without a runtime no command can be built: nothing runs.
  ScopedTempDir home;
  const fs::path log = home.path() / "runs.jsonl";
  testing::install_runtime_stand_in(home.path() / ".bun/bin/gbrain", "gbrain", "", log);
  settings::Settings s;
  s.reranker_provider = "local";
  apply_reranker_config(home_discovery(home.path()), s, "", {LocalBrainRuntime::None, ""});
  EXPECT_TRUE(testing::stand_in_runs(log).empty());
}

}  // namespace
}  // namespace korvane::runtime
