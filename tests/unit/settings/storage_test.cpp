/*
 * Drives loading, saving and changing the settings file on a real file system, each test in a
 * temporary folder of its own. Loading turns stored bytes into a Settings record, migrating or
 * filling in defaults on the way; saving writes the record back through a replaced file. The two
 * treat a document that does not load differently from a change: a load gives defaults and leaves
 * it, a save moves it aside to ".invalid", and a change refuses to touch it. The tests also cover
 * links, folders and FIFOs in the file's place, and several threads working on one file.
 */
#include "settings/storage.hpp"

#include <functional>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "settings/document.hpp"
#include "test_support.hpp"

namespace korvane::settings {
namespace {

using testing::FixedSource;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// KORVANE_FIXTURES_DIR has to be defined by the build as a string literal, or this does not
// compile.
const std::filesystem::path kFixtures = std::filesystem::path(KORVANE_FIXTURES_DIR) / "settings";

// Returns the permission bits with the set-id and sticky bits, or 0 if the path cannot be looked
// at, which no expected mode equals. It follows links, so for a link it reports the mode of the
// target.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// += appends to the last name as text, giving "settings.json.invalid"; the / operator would look
// for a file inside settings.json.
std::filesystem::path invalid_copy(const std::filesystem::path& file) {
  auto copy = file;
  copy += ".invalid";
  return copy;
}

// Each stored version loads to the expected record; saved, it gives the current document.
TEST(LoadSettings, OlderDocumentsLoadMigratedAndSaveInTheCurrentForm) {
  struct Row {
    const char* fixture;
    // Compared byte for byte with the saved file, so a change in key order or spacing of the
    // written form needs new golden files.
    const char* golden;
    int probes;  // local stdio URLs built while loading
    std::function<void(const Settings&)> check;
  };
  // Only the oldest fixture makes a local brain profile and thus probes once. The last row names
  // the same file twice: a current document must come back from load and save without a changed
  // byte.
  const Row rows[] = {
      {"schema-0.json", "schema-0.saved.json", 1,
       [](const Settings& s) {
         EXPECT_TRUE(s.onboarding_done);
         EXPECT_EQ(s.gbrain_profiles.at(0).url, testing::kStdioUrl);
         EXPECT_EQ(s.default_profile, "azure-default");
         EXPECT_EQ(s.embedding_provider, "openai");
       }},
      {"schema-2.json", "schema-2.saved.json", 0,
       [](const Settings& s) {
         EXPECT_EQ(s.gbrain_profiles.at(0).name, "Gbrain");
         EXPECT_EQ(s.gbrain_profiles.at(0).url, "https://brain.example.com/mcp");
         EXPECT_FALSE(s.onboarding_done);
         EXPECT_EQ(s.watch_folders.at(0).path, "/home/anna/Scans");
       }},
      {"schema-3.json", "schema-3.saved.json", 0,
       [](const Settings& s) {
         EXPECT_EQ(s.gbrain_profiles.size(), 2u);
         EXPECT_EQ(s.watch_folders.at(0).path, "/home/anna/Korvane Inbox");
         // No provider can be derived here, and the model text stored beside it is kept all the
         // same.
         EXPECT_EQ(s.embedding_provider, "none");
         EXPECT_EQ(s.embedding_model, "stays");
       }},
      {"schema-4.json", "schema-4.saved.json", 0,
       [](const Settings& s) {
         EXPECT_TRUE(s.watch_folders.empty());
         EXPECT_EQ(s.embedding_provider, "azure");
         EXPECT_EQ(s.scope_processing, (ScopeBinding{"legacy", "haiku"}));
       }},
      {"schema-6.json", "schema-6.saved.json", 0,
       [](const Settings& s) {
         EXPECT_EQ(s.ai_endpoints.size(), 5u);
         EXPECT_EQ(s.scope_thinking, (ScopeBinding{"migrated-thinking", "llama3.1"}));
         EXPECT_EQ(s.gbrain_profiles.at(0).auth_mode, "oauth_client");
       }},
      {"schema-8.json", "schema-8.json", 0,
       [](const Settings& s) {
         EXPECT_EQ(s.scope_thinking, (ScopeBinding{"bundled", "voxtral-mini-3b"}));
         EXPECT_EQ(s.draft_templates.at(0).body,
                   "# [Titel]\n\n- Teilnehmer: [Namen]\n\t\"Zitat\" \\ Ende");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    TempFolder folder;
    const auto file = folder / "settings.json";
    const std::string stored = read_file(kFixtures / row.fixture);
    // An empty fixture would count as an unreadable document and load as the defaults, so the row
    // would no longer test a migration.
    ASSERT_FALSE(stored.empty());
    write_file(file, stored);

    FixedSource fixed;
    const Settings loaded = load_settings_from(file, fixed.source());
    // The counter adds up over loads, so it is read before the second load below.
    EXPECT_EQ(fixed.url_probes, row.probes);
    EXPECT_EQ(loaded.schema_version, 8u);
    row.check(loaded);
    EXPECT_EQ(read_file(file), stored) << "a load never writes";
    EXPECT_EQ(load_settings_from(file, fixed.source()), loaded) << "the same file, the same record";

    ASSERT_TRUE(write_settings_file_to(file, loaded).ok());
    // Checked after the save, since only then does the file hold the migrated form; the load
    // before it left the old text in place.
    EXPECT_EQ(read_file(file), read_file(kFixtures / row.golden));
  }
}

TEST(LoadSettings, MissingFileIsCreatedWithTheDefaults) {
  TempFolder folder;
  // Two folder levels are missing as well, so the first load has to make them before it can write
  // the file.
  const auto file = folder / "config" / "Korvane" / "settings.json";
  FixedSource fixed;
  const Settings loaded = load_settings_from(file, fixed.source());
  EXPECT_EQ(loaded, default_settings(fixed.source()));
  // The file must hold what was returned: if the two differed, the second start would run with
  // other settings than the first.
  EXPECT_EQ(read_file(file), settings_document_text(loaded));
  EXPECT_EQ(mode_of(file), 0600u);
}

// Set-up's main thread must not wait for the runtime probe behind a first start's defaults.
TEST(LoadSettings, WithoutProbeAFirstStartGivesTheDefaultsAndWritesNothing) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  FixedSource fixed;
  // Building the expected record asks the source for the local url once, which is the single probe
  // counted below. The load itself must add none.
  Settings expected = default_settings(fixed.source());
  // The url is the one value that needs the probe; it is left empty, and everything else equals
  // the ordinary defaults.
  expected.gbrain_profiles.front().url.clear();
  EXPECT_EQ(load_settings_without_probe(file, fixed.source()), expected);
  EXPECT_EQ(fixed.url_probes, 1);  // only for `expected`
  EXPECT_FALSE(std::filesystem::exists(file));

  write_file(file, R"({"schema_version":8,"language":"it"})");
  // Once a document is there, leaving out the probe must make no difference to the record.
  EXPECT_EQ(load_settings_without_probe(file, fixed.source()), load_settings_from(file, fixed.source()));
}

// Another writer puts a document in place between our check and our write.
std::filesystem::path g_raced_file;
// Stands in for the other writer. The hook is a free function and cannot capture the test's
// folder, so the path reaches it through the global; the argument it is given is not used.
bool put_other_document(const std::filesystem::path&) {
  write_file(g_raced_file, R"({"schema_version":8,"language":"it"})");
  return true;
}

TEST(LoadSettings, CreatingTheDefaultsNeverReplacesADocumentThatAppeared) {
  TempFolder folder;
  // Set before the hook is installed, because the hook writes to this path as soon as it is
  // called.
  g_raced_file = folder / "settings.json";
  platform::set_before_rename_hook_for_tests(put_other_document);
  FixedSource fixed;
  const Settings loaded = load_settings_from(g_raced_file, fixed.source());
  // The hook outlives this test unless it is taken out, and later saves in the same process would
  // then write to this path too.
  platform::set_before_rename_hook_for_tests(nullptr);
  // The load returns the document that won the race, not the defaults it was about to write, so
  // memory and disk agree.
  EXPECT_EQ(loaded.language, "it");
  EXPECT_EQ(read_file(g_raced_file), R"({"schema_version":8,"language":"it"})");
}

TEST(LoadSettings, UnreadableFileGivesTheDefaultsAndIsKeptAsideByTheNextSave) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // The rows fail at different stages: the bytes, the grammar, the kind of the top value, or a
  // field's value. 0xC3 opens a two-byte character, but 0x28 cannot continue one. 70000 is above
  // 65535, the highest port. The deep document has as many closing as opening brackets, so only
  // its depth is wrong.
  const Row rows[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"de\"}"},
      {"trailing text", "{\"language\":\"de\"} x"},
      {"invalid UTF-8", "{\"language\":\"d\xC3\x28\"}"},
      {"truncated", "{\"language\":\"de\",\"gbrain_pro"},
      {"empty file", ""},
      {"a string", "\"settings\""},
      {"a number", "8"},
      {"value of the wrong kind", "{\"mcp_http_port\":70000}"},
      {"null value", "{\"language\":null}"},
      {"nested too deeply", "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const auto file = folder / "settings.json";
    write_file(file, row.bytes);
    // An older copy is put there first, to tell apart the load, which must not touch it, and the
    // save, which must replace it.
    write_file(invalid_copy(file), "an older copy");

    FixedSource fixed;
    EXPECT_EQ(load_settings_from(file, fixed.source()), default_settings(fixed.source()));
    EXPECT_EQ(read_file(file), row.bytes);
    EXPECT_EQ(read_file(invalid_copy(file)), "an older copy");

    Settings edited = default_settings(fixed.source());
    edited.language = "fr";
    // The save finds a document that does not load, moves its bytes to the copy and then puts the
    // new one in place. Without the copy the user's text would be lost for good.
    ASSERT_TRUE(write_settings_file_to(file, edited).ok());
    EXPECT_EQ(read_file(invalid_copy(file)), row.bytes);
    EXPECT_EQ(mode_of(invalid_copy(file)), 0600u);
    EXPECT_EQ(load_settings_from(file, fixed.source()).language, "fr");

    // A save over a good document leaves the copy alone.
    edited.language = "es";
    ASSERT_TRUE(write_settings_file_to(file, edited).ok());
    // If a good document were moved aside too, it would overwrite the one copy of the text the
    // user may still want to repair.
    EXPECT_EQ(read_file(invalid_copy(file)), row.bytes);

    // Spoilt by another writer after the program's own save: kept aside again.
    write_file(file, row.bytes + " ");
    // The added blank makes these bytes differ from the first copy, so the check below can tell a
    // new copy from the one left by the earlier save.
    ASSERT_TRUE(write_settings_file_to(file, edited).ok());
    EXPECT_EQ(read_file(invalid_copy(file)), row.bytes + " ");
  }
}

TEST(LoadSettings, FileThatCannotBeReadIsMovedAsideBySaving) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  std::filesystem::create_directory(file);
  // A file inside shows later that the folder was moved as a whole and not emptied or made anew.
  write_file(file / "inside", "x");
  FixedSource fixed;
  EXPECT_EQ(load_settings_from(file, fixed.source()), default_settings(fixed.source()));
  // The load must leave the folder where it is; only the save below may move it.
  EXPECT_TRUE(std::filesystem::is_directory(file));

  ASSERT_TRUE(write_settings_file_to(file, Settings{}).ok());
  EXPECT_EQ(read_file(invalid_copy(file) / "inside"), "x");
  EXPECT_EQ(read_file(file), settings_document_text(Settings{}));
}

// A FIFO in the file's place would block the load (and the start) for ever without a writer.
TEST(LoadSettings, FifoInPlaceOfTheFileGivesTheDefaultsAtOnce) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  FixedSource fixed;
  EXPECT_EQ(load_settings_from(file, fixed.source()), default_settings(fixed.source()));

  ASSERT_TRUE(write_settings_file_to(file, Settings{}).ok());
  struct stat aside {};
  // lstat looks at the entry itself and opens nothing. Reading the FIFO to check it would block,
  // as no one writes to it.
  ASSERT_EQ(::lstat(invalid_copy(file).c_str(), &aside), 0);
  EXPECT_TRUE(S_ISFIFO(aside.st_mode));
  EXPECT_EQ(read_file(file), settings_document_text(Settings{}));
}

TEST(LoadSettings, FillsInTheDefaultProfilesAndReadsListsByPosition) {
  struct Row {
    const char* name;
    std::string bytes;
    std::function<void(const Settings&)> check;
  };
  // These documents load but leave something out or stretch the format. Only the fields a row is
  // about are checked, since the rest are plain defaults.
  const Row rows[] = {
      {"empty object", "{}",
       [](const Settings& s) {
         // Without a version the document counts as 0 and passes through all the steps, so the
         // record shows their combined result.
         EXPECT_EQ(s.schema_version, 8u);
         ASSERT_EQ(s.gbrain_profiles.size(), 1u);
         EXPECT_EQ(s.gbrain_profiles[0].name, "Lokales Brain");
         ASSERT_EQ(s.llm_profiles.size(), 1u);
         EXPECT_EQ(s.llm_profiles[0].model, "sonnet");
         EXPECT_EQ(s.watch_folders, (std::vector<WatchFolder>{{"/home/anna/Korvane Inbox", false, ""}}));
         EXPECT_EQ(s.embedding_provider, "none");
         EXPECT_EQ(s.ai_endpoints.size(), 1u);
         // Follows from the chain: the profile step makes "claude-default" with the model
         // "sonnet", and the endpoint step turns it into an endpoint and binds processing to it.
         EXPECT_EQ(s.scope_processing, (ScopeBinding{"claude-default", "sonnet"}));
         EXPECT_FALSE(s.onboarding_done);
       }},
      {"empty profile lists", R"({"schema_version":8,"gbrain_profiles":[],"default_gbrain":"x",
          "llm_profiles":[],"default_profile":"y"})",
       [](const Settings& s) {
         // The version is current, so no migration step applies here; the load itself refills
         // empty profile lists. It also replaces the default ids, since "x" and "y" would name
         // nothing.
         ASSERT_EQ(s.gbrain_profiles.size(), 1u);
         EXPECT_EQ(s.gbrain_profiles[0].id, "gbrain-default");
         EXPECT_EQ(s.default_gbrain, "gbrain-default");
         EXPECT_EQ(s.llm_profiles, std::vector<LlmProfile>{default_llm_profile()});
         EXPECT_EQ(s.default_profile, "claude-default");
       }},
      {"default ids naming nothing stay", R"({"schema_version":8,"gbrain_profiles":[{"id":"a"}],
          "default_gbrain":"x","llm_profiles":[{"id":"b"}],"default_profile":"y"})",
       [](const Settings& s) {
         // With filled lists the ids are left as stored, so code that uses them has to cope with
         // an id that names no profile.
         EXPECT_EQ(s.default_gbrain, "x");
         EXPECT_EQ(s.default_profile, "y");
       }},
      {"list document gets no version steps", "[3]",
       [](const Settings& s) {
         // A list is read by position, so its first item, 3, becomes the schema version. The
         // migration skips lists, so the number is not raised to 8 and no endpoints are made.
         EXPECT_EQ(s.schema_version, 3u);
         EXPECT_TRUE(s.ai_endpoints.empty());
       }},
      {"repeated key keeps the last", R"({"schema_version":8,"language":"de","language":"en"})",
       [](const Settings& s) { EXPECT_EQ(s.language, "en"); }},
      {"white space around the document", " \n{\"schema_version\":8,\"language\":\"de\"}\n\t",
       [](const Settings& s) { EXPECT_EQ(s.language, "de"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const auto file = folder / "settings.json";
    write_file(file, row.bytes);
    FixedSource fixed;
    row.check(load_settings_from(file, fixed.source()));
  }
}

// A load skips the parse only for the very bytes that loaded last: any other writer's change,
// even one of the same length in the same instant, is read; a record that needed the defaults
// source asks it again.
TEST(LoadSettings, EveryChangeOfTheFileIsSeen) {
  // The profile and folder lists are given, so this record needs nothing from the defaults source.
  // That makes it one whose parse can be skipped the next time, which is the case under test.
  const std::string german = R"({"schema_version":8,"language":"de","gbrain_profiles":[{"id":"a"}],)"
                             R"("llm_profiles":[{"id":"b"}],"watch_folders":[]})";
  std::string english = german;
  // The quotes are part of the search, so four characters replace four. The length stays the same
  // and cannot give the change away.
  english.replace(english.find("\"de\""), 4, "\"en\"");
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    const char* language;  ///< none: the defaults
  };
  const Row rows[] = {
      {"unchanged", [](const std::filesystem::path&) {}, "de"},
      {"rewritten in place, same length", [&](const std::filesystem::path& f) { write_file(f, english); },
       "en"},
      {"replaced by another file",
       [&](const std::filesystem::path& f) {
         // Written beside the file and renamed over it, so the path leads to a different file
         // afterwards, as with editors that save by replacing.
         const auto other = f.parent_path() / "other.json";
         write_file(other, english);
         std::filesystem::rename(other, f);
       },
       "en"},
      {"saved by the program",
       [](const std::filesystem::path& f) {
         FixedSource fixed;
         Settings saved = load_settings_from(f, fixed.source());
         saved.language = "fr";
         // ASSERT returns from this lambda only; the test goes on, and the language check after
         // the change then fails too.
         ASSERT_TRUE(write_settings_file_to(f, saved).ok());
       },
       "fr"},
      {"made unreadable", [](const std::filesystem::path& f) { write_file(f, "{"); }, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const auto file = folder / "settings.json";
    write_file(file, german);
    FixedSource fixed;
    // This load puts the record in memory. Without it the load after the change would have nothing
    // to skip and the row would prove nothing.
    EXPECT_EQ(load_settings_from(file, fixed.source()).language, "de");
    row.change(file);
    const Settings after = load_settings_from(file, fixed.source());
    if (row.language) EXPECT_EQ(after.language, row.language);
    else EXPECT_EQ(after, default_settings(fixed.source()));
  }

  // Once the file has stood a second its stamp is trusted and a load only looks at it: an edit
  // of the same length in place, or a file put in its place, is still seen at once.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced after standing" : "rewritten after standing");
    TempFolder folder;
    const auto file = folder / "settings.json";
    write_file(file, german);
    // Longer than the one second after which the stamp is trusted; with a shorter wait the loads
    // would still compare the bytes and the other path would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    FixedSource fixed;
    EXPECT_EQ(load_settings_from(file, fixed.source()).language, "de");
    // The second load is the one that can rely on the stamp, before the file is changed.
    EXPECT_EQ(load_settings_from(file, fixed.source()).language, "de");
    if (replace) {
      write_file(folder / "other.json", english);
      std::filesystem::rename(folder / "other.json", file);
    } else {
      write_file(file, english);
    }
    EXPECT_EQ(load_settings_from(file, fixed.source()).language, "en");
  }

  // "{}" takes its inbox folder from the source: a second source is asked, not remembered.
  TempFolder folder;
  const auto file = folder / "settings.json";
  write_file(file, "{}");
  FixedSource first, second;
  (void)load_settings_from(file, first.source());
  (void)load_settings_from(file, second.source());
  // If the first record were reused, the second source would not be asked for its home folder and
  // the count would stay 0.
  EXPECT_GT(second.home_reads.load(), 0);
}

TEST(WriteSettingsFile, SavedFileIsForTheUserAlone) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  write_file(file, "{}");
  ::chmod(file.c_str(), 0644);
  // The file starts readable by others. The save has to narrow it to the owner, since the settings
  // hold keys and tokens.
  ASSERT_TRUE(write_settings_file_to(file, Settings{}).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = read_file(file);
  ASSERT_FALSE(text.empty());
  // The text ends with the closing brace, without a newline.
  EXPECT_EQ(text.back(), '}');
}

// Settings kept in a dotfiles folder and linked: the save goes to the target, the link stays.
TEST(WriteSettingsFile, LinkedFileIsSavedThroughTheLink) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "dotfiles");
  const auto target = folder / "dotfiles" / "korvane-settings.json";
  write_file(target, "{}");
  std::filesystem::create_directories(folder / "config");
  const auto file = folder / "config" / "settings.json";
  // The link is relative and so resolves from the folder it lies in, not from the working
  // directory. A save that used the link's text as a path would miss the target.
  std::filesystem::create_symlink("../dotfiles/korvane-settings.json", file);

  Settings edited;
  edited.language = "fr";
  ASSERT_TRUE(write_settings_file_to(file, edited).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  // The text of the link is compared too, so a link replaced by one with an absolute path would be
  // noticed.
  EXPECT_EQ(std::filesystem::read_symlink(file), "../dotfiles/korvane-settings.json");
  EXPECT_EQ(read_file(target), settings_document_text(edited));
  // The narrow mode has to be on the target, which holds the secrets.
  EXPECT_EQ(mode_of(target), 0600u);
  FixedSource fixed;
  EXPECT_EQ(load_settings_from(file, fixed.source()).language, "fr");
}

TEST(WriteSettingsFile, FolderThatCannotBeMadeWritesNothing) {
  TempFolder folder;
  // A plain file stands where the folder would go, so making the folder fails even for root,
  // unlike a test built on permissions.
  write_file(folder / "blocker", "a file where the folder should be");
  const auto file = folder / "blocker" / "settings.json";
  auto written = write_settings_file_to(file, Settings{});
  ASSERT_FALSE(written.ok());
  // The number is the system's error code for a path part that is not a folder. The exact text is
  // pinned, so rewording the message means changing this line.
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(folder / "blocker"), "a file where the folder should be");
}

// Saves replace the file atomically: a load running alongside sees one of the saved documents,
// never a torn one (which would give the defaults).
TEST(WriteSettingsFile, ConcurrentSavesAndLoadsNeverSeeATornDocument) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  FixedSource fixed;
  Settings first = default_settings(fixed.source());
  first.language = "de";
  // The entries make the document long, which gives a write that is not atomic more chance to be
  // seen half done.
  for (int i = 0; i < 50; ++i) first.question_templates.push_back({"Label " + std::to_string(i), "Frage?"});
  Settings second = first;
  second.language = "en";
  second.gbrain_profiles.push_back({"remote", "Team", "https://team.example.com", "t", "",
                                    "api_key", "", "", "", true});
  // Saved before the threads start, so no load finds the file missing and creates the defaults,
  // which would count as unexpected.
  ASSERT_TRUE(write_settings_file_to(file, first).ok());

  constexpr int kRounds = 100;
  // Both saver threads add to this, hence the atomic. The count of unexpected loads below is
  // touched by the main thread alone and needs none.
  std::atomic<int> failed_saves{0};
  const auto saver = [&](const Settings& a, const Settings& b) {
    for (int i = 0; i < kRounds; ++i) {
      // Round 0 writes b and round 1 writes a. The threads get the two records in opposite order,
      // so they start with different documents. std::thread copies its arguments, so each works on
      // records of its own.
      if (!write_settings_file_to(file, i % 2 ? a : b).ok()) ++failed_saves;
    }
  };
  std::thread one(saver, first, second);
  std::thread two(saver, second, first);
  int unexpected = 0;
  for (int i = 0; i < kRounds * 2; ++i) {
    const Settings loaded = load_settings_from(file, fixed.source());
    if (loaded != first && loaded != second) ++unexpected;
  }
  // Both threads use file and failed_saves by reference, so they have to end before the results
  // are read and the locals go away.
  one.join();
  two.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(unexpected, 0);
  // A copy here would mean that a save had read the other's half-written document and taken it for
  // a spoilt one.
  EXPECT_FALSE(std::filesystem::exists(invalid_copy(file)));
  const Settings last = load_settings_from(file, fixed.source());
  EXPECT_TRUE(last == first || last == second);
}

}  // namespace
}  // namespace korvane::settings

namespace korvane::settings {
namespace {

// The change is made on the stored document of the moment, not on a copy read before, and
// changes made from several threads at once all arrive.
TEST(ChangeSettings, ChangesTheStoredDocumentAndLosesNoConcurrentChange) {
  testing::TempFolder folder;
  testing::FixedSource fixed;
  const auto source = fixed.source();
  const auto file = folder / "settings.json";

  // This record is out of date as soon as the next save is done. A change that worked from such a
  // copy would bring back the old language.
  Settings earlier = load_settings_from(file, source);
  Settings saved_meanwhile = earlier;
  saved_meanwhile.language = "fr";
  ASSERT_TRUE(write_settings_file_to(file, saved_meanwhile).ok());

  ASSERT_TRUE(change_settings_file(
                  file, [](Settings& s) { s.gbrain_profiles.at(0).url = "stdio:/new/gbrain serve"; },
                  source)
                  .ok());
  Settings after = load_settings_from(file, source);
  // The saved language and the changed url are both there, so the change read the file anew and
  // wrote only its own edit on top.
  EXPECT_EQ(after.language, "fr");
  EXPECT_EQ(after.gbrain_profiles.at(0).url, "stdio:/new/gbrain serve");

  constexpr int kEach = 20;
  const std::size_t before = after.watch_folders.size();
  // The prefixes keep the two threads' paths apart, so an entry cannot stand for two changes.
  auto adder = [&](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      auto changed = change_settings_file(
          file,
          [&](Settings& s) { s.watch_folders.push_back({prefix + std::to_string(i), false, ""}); },
          source);
      EXPECT_TRUE(changed.ok()) << changed.error();
    }
  };
  std::thread first(adder, "/a/");
  std::thread second(adder, "/b/");
  first.join();
  second.join();
  // 20 changes from each thread give 40 more folders. If two changes read the same document, the
  // later write would drop the earlier entry and the sum would be smaller.
  EXPECT_EQ(load_settings_from(file, source).watch_folders.size(), before + 2u * kEach);
}

// A change the backend makes on its own (a token, a profile's URL) never replaces a document that
// is there but does not load: the user's settings would be lost to the defaults. It fails and
// leaves the file byte for byte; only the user's own save replaces it, keeping it aside.
TEST(ChangeSettings, LeavesADocumentThatDoesNotLoadAsItIs) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // These cover broken text and also well-formed JSON with a value that does not fit its field. In
  // both cases the user may have a single slip to mend, so the file must survive.
  const Row rows[] = {
      {"a typo", "{\"language\":\"de\",}"},
      {"a port out of range", "{\"schema_version\":8,\"mcp_http_port\":70000}"},
      {"a text where a flag belongs", "{\"onboarding_done\":\"ja\"}"},
      {"null value", "{\"language\":null}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"de\"}"},
      {"invalid UTF-8", "{\"language\":\"d\xC3\x28\"}"},
      {"truncated", "{\"language\":\"de\",\"gbrain_pro"},
      {"empty file", ""},
      {"a number", "8"},
      {"nested too deeply", "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder folder;
    testing::FixedSource fixed;
    const auto file = folder / "settings.json";
    testing::write_file(file, row.bytes);
    // Shows whether the callback ran. It must not: it would be given the defaults and could act on
    // them as if they were the user's settings.
    bool changed = false;
    const auto status = change_settings_file(
        file,
        [&](Settings& s) {
          changed = true;
          s.language = "en";
        },
        fixed.source());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), kSettingsLeftUnchanged);
    EXPECT_FALSE(changed);
    EXPECT_EQ(testing::read_file(file), row.bytes);
    // A refused change makes no copy either, so the spoilt file stays under its own name, where
    // the user will look for it.
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.invalid"));
    // This load reports the failure, whereas load_settings_from hides it behind the defaults. Code
    // that must know whether the document is real needs this one.
    EXPECT_FALSE(load_stored_settings_from(file, fixed.source()).ok());

    // The user's own save replaces it and keeps it aside.
    Settings edited = load_settings_from(file, fixed.source());
    edited.language = "fr";
    // The same bytes that stopped the change do not stop this save, because replacing them is the
    // user's own decision.
    ASSERT_TRUE(write_settings_file_to(file, edited).ok());
    EXPECT_EQ(testing::read_file(folder / "settings.json.invalid"), row.bytes);
    // With a good document in place, changes work again; the earlier refusal is not remembered.
    ASSERT_TRUE(change_settings_file(file, [](Settings& s) { s.language = "de"; }, fixed.source()).ok());
    EXPECT_EQ(load_settings_from(file, fixed.source()).language, "de");
  }
}

// What is not a readable file at all stays too: a folder, a FIFO.
TEST(ChangeSettings, LeavesWhatCannotBeReadInItsPlace) {
  testing::TempFolder folder;
  testing::FixedSource fixed;
  const auto file = folder / "settings.json";
  std::filesystem::create_directory(file);
  EXPECT_EQ(change_settings_file(file, [](Settings&) {}, fixed.source()).error(), kSettingsLeftUnchanged);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  // The folder is still empty, which remove needs, and it has to go before a FIFO can be made
  // under the same name.
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(change_settings_file(file, [](Settings&) {}, fixed.source()).error(), kSettingsLeftUnchanged);
  struct stat info {};
  // As the entry may not be opened without blocking, its type is checked with lstat.
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.invalid"));
}

// A document spoilt by another program between the change's read and its write stays as well.
TEST(ChangeSettings, ADocumentSpoiltDuringTheChangeIsNotReplaced) {
  testing::TempFolder folder;
  testing::FixedSource fixed;
  const auto file = folder / "settings.json";
  ASSERT_TRUE(write_settings_file_to(file, default_settings(fixed.source())).ok());
  const auto status = change_settings_file(
      file,
      [&](Settings& s) {
        // The callback runs after the document was read and before the result is written, so
        // writing here places the other program's edit in exactly that gap.
        testing::write_file(file, "{ by hand");
        s.language = "en";
      },
      fixed.source());
  // The file has to be checked once more just before it is replaced; the good read at the start is
  // not enough.
  EXPECT_EQ(status.error(), kSettingsLeftUnchanged);
  EXPECT_EQ(testing::read_file(file), "{ by hand");
}

// A missing document is still made: with the defaults, and the change.
TEST(ChangeSettings, AMissingDocumentIsMadeWithTheChange) {
  testing::TempFolder folder;
  testing::FixedSource fixed;
  const auto file = folder / "settings.json";
  ASSERT_TRUE(change_settings_file(file, [](Settings& s) { s.language = "de"; }, fixed.source()).ok());
  // The change and the file both exist after one call, so a caller need not load once to create
  // the file first.
  EXPECT_EQ(load_settings_from(file, fixed.source()).language, "de");
}

}  // namespace
}  // namespace korvane::settings
