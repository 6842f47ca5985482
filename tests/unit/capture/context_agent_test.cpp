/*
 * Drives the context agent one cycle at a time and checks what it asks, caches, deletes and
 * notifies. AgentWorld supplies the functions a cycle calls; they append to one log, so a test
 * compares the whole ordered log and an extra action fails as surely as a missing one. The agent's
 * memory lives in the same world: consecutive calls to cycles continue one story, and a new world
 * starts afresh. The later tests check the text helpers and the cache file with plain values.
 * QueryContext spawns a child process whose behaviour is scripted through its environment.
 */
#include "capture/context_agent.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "brain/engine_command.hpp"
#include "brain/engine_run.hpp"
#include "push_fixture.hpp"
#include "settings/storage.hpp"
#include "support/fixtures.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A world the agent sees through its seams: a fake clock that moves only when it sleeps, a queue
// of frontmost applications (one per cycle), scripted answers and a log of what it did.
struct AgentWorld {
  // Starts switched on with an interval of 1, so a cycle moves the clock by 1000 ms. The settings
  // seam reads this member when called, so a test can change a field between two cycles.
  settings::Settings settings = [] {
    settings::Settings s;
    s.context_agent_enabled = true;
    s.context_agent_interval = 1;
    return s;
  }();
  // Starts far above zero so that a test can set it back by 60'000 without the unsigned value
  // wrapping.
  std::uint64_t clock_ms = 1'000'000;
  // A nullopt entry means nothing is in front, and so does an empty queue.
  std::deque<std::optional<FrontmostApp>> fronts;
  // One note for whatever topic is asked; this is where the 1 in kMailNote comes from.
  std::function<Result<json>(const std::string&)> answer = [](const std::string&) {
    return Result<json>(json{{"notes", json::array({json{{"slug", "a"}}})}});
  };
  std::vector<std::chrono::seconds> pauses;
  std::vector<std::string> log;  ///< "query X", "cache X", "delete", "notify BODY"
  ContextAgentMemory memory;

  // The closures hold `this`, so the world must stay in place for as long as the seams are used.
  // The initialisers are positional: their order has to follow the members of ContextAgentSeams.
  ContextAgentSeams seams() {
    return {
        [this] { return settings; },
        [this](std::chrono::seconds pause) {
          // The sleep returns at once and moves the clock instead, so a topic can settle without
          // real waiting: a pause of 3 s adds 3000 ms.
          pauses.push_back(pause);
          clock_ms += static_cast<std::uint64_t>(pause.count()) * 1000;
        },
        [this] { return clock_ms; },
        [this]() -> std::optional<FrontmostApp> {
          if (fronts.empty()) return std::nullopt;
          auto front = fronts.front();
          fronts.pop_front();
          return front;
        },
        [this](const std::string& profile, const std::string& topic) {
          // Logged before the answer is asked for, so a query that fails still leaves its line.
          log.push_back("query " + topic + " @" + profile);
          return answer(topic);
        },
        [this](const std::string& topic, const json&) { log.push_back("cache " + topic); },
        [this] { log.push_back("delete"); },
        [this](std::string title, std::string body) { log.push_back(title + ": " + body); },
    };
  }
  // Runs one cycle per application given (none: nothing in front). A cycle with the agent off
  // reads no application; the ones it left are dropped.
  void cycles(const std::vector<std::optional<FrontmostApp>>& apps) {
    // The queue is filled first and then one cycle runs per entry. `memory` is not reset here, so
    // what was asked or notified in an earlier call still counts.
    for (const auto& front : apps) fronts.push_back(front);
    const auto s = seams();
    for (std::size_t i = 0; i < apps.size(); ++i) context_agent_cycle(memory, s);
    // An entry left by a cycle with the agent off would otherwise be the first one the next call
    // reads, putting its cycles one application behind.
    fronts.clear();
  }
};

// The topic comes first here because most rows vary only that, while FrontmostApp itself takes the
// bundle first.
FrontmostApp app_(const std::string& topic, const std::string& bundle = "com.example.app") {
  return {bundle, topic};
}

// The whole log line as the notify seam joins it: title, colon, body. The topic stands between the
// single angle quotes U+203A and U+2039.
const std::string kMailNote = "Korvane: 1 Notizen zu \u203aMail\u2039";

// A topic is asked on its second reading, provided no other topic came in between. In the A-B-A
// row, "Notizen" is read once and never asked, so "Mail" is still the topic asked last and its
// return adds nothing to the log. Readings with nothing in front, or with a blacklisted
// application, do not break a count: "Mail" before and after them makes two.
TEST(ContextAgentCycle, AsksOncePerSettledTopic) {
  struct Row {
    const char* name;
    std::vector<std::optional<FrontmostApp>> fronts;
    std::vector<std::string> log;
  };
  const auto mail = app_("Mail"), notes = app_("Notizen");
  const Row rows[] = {
      {"seen once: nothing", {mail}, {}},
      {"seen twice: asked once, cached and notified", {mail, mail},
       {"query Mail @gbrain-default", "cache Mail", kMailNote}},
      {"staying longer asks nothing more", {mail, mail, mail, mail},
       {"query Mail @gbrain-default", "cache Mail", kMailNote}},
      {"A-B-A does not ask A again",
       {mail, mail, notes, mail, mail},
       {"query Mail @gbrain-default", "cache Mail", kMailNote}},
      {"a change in between starts the count again", {mail, notes, mail}, {}},
      {"nothing in front keeps the remembered topic", {mail, std::nullopt, mail},
       {"query Mail @gbrain-default", "cache Mail", kMailNote}},
      {"the program itself is never asked", {app_("Korvane \u2014 x", "de.talvik.KORVANE"),
                                            app_("Korvane \u2014 x", "de.talvik.KORVANE")}, {}},
      {"a blacklisted app, in other letter case, is never asked and moves nothing",
       {mail, app_("Tresor", "COM.BITWARDEN.DESKTOP"), app_("Tresor", "COM.BITWARDEN.DESKTOP"), mail},
       {"query Mail @gbrain-default", "cache Mail", kMailNote}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh world for each row, since a topic remembered from the row before would suppress its
    // query.
    AgentWorld world;
    world.cycles(row.fronts);
    EXPECT_EQ(world.log, row.log);
  }
}

// The interval is clamped to 1 to 10 seconds: 0 gives 1 s, 3 stays 3 s and 25 gives 10 s.
TEST(ContextAgentCycle, ThePauseIsTheIntervalBetweenOneAndTenSeconds) {
  struct Row {
    std::uint32_t interval;
    std::chrono::seconds pause;
  };
  for (const Row row : {Row{0, 1s}, Row{1, 1s}, Row{3, 3s}, Row{10, 10s}, Row{25, 10s}}) {
    SCOPED_TRACE(row.interval);
    AgentWorld world;
    world.settings.context_agent_interval = row.interval;
    // One cycle runs with the agent on and one with it off. Both have to pause equally long, so
    // that a loop over a switched-off agent does not spin and still notices when it is switched
    // on.
    world.cycles({app_("Mail")});
    world.settings.context_agent_enabled = false;
    world.cycles({std::nullopt});
    EXPECT_EQ(world.pauses, (std::vector<std::chrono::seconds>{row.pause, row.pause}));
  }
}

// A failed topic counts as asked, which keeps a failing engine from being queried on each further
// reading. Another topic that settles and is asked replaces it, and then the failed one may be
// tried again.
TEST(ContextAgentCycle, FailedQueriesAreDroppedAndNotAskedAgainUntilAnotherTopicWas) {
  AgentWorld world;
  world.answer = [](const std::string& topic) -> Result<json> {
    if (topic == "Mail") return fail("Zeitueberschreitung bei der Kontext-Anfrage");
    return json{{"notes", json::array()}};
  };
  const auto mail = app_("Mail"), notes = app_("Notizen");
  // The second reading asks and fails; the third is the one that would repeat the query. The
  // single log line also shows that a failure is neither cached nor notified.
  world.cycles({mail, mail, mail});
  EXPECT_EQ(world.log, std::vector<std::string>{"query Mail @gbrain-default"});
  // Continues with the same memory. "Notizen" is answered with an empty list, so it is cached
  // without a notification, and "Mail" gets its second query.
  world.cycles({notes, notes, mail, mail});
  EXPECT_EQ(world.log, (std::vector<std::string>{"query Mail @gbrain-default",
                                                 "query Notizen @gbrain-default", "cache Notizen",
                                                 "query Mail @gbrain-default"}));
}

// The topic asked last and the topic notified last are remembered apart. "Leer" and "Kaputt" are
// asked, which lets "Mail" be asked again, but they notify nothing, so "Mail" is still the last
// one notified and stays silent. Only after "Andere" has notified does "Mail" do so again.
TEST(ContextAgentCycle, NotifiesOnlyWithNotesAndNotTheSameTopicTwiceInARow) {
  AgentWorld world;
  // "Leer" has no notes and "Kaputt" has a text where the list belongs; both answers are cached,
  // and neither counts as having notes.
  std::map<std::string, json> answers = {
      {"Mail", {{"notes", json::array({1, 2, 3})}}},
      {"Leer", {{"notes", json::array()}, {"context", "x"}}},
      {"Kaputt", {{"notes", "keine Liste"}}},
      {"Andere", {{"notes", json::array({1})}}},
  };
  world.answer = [&](const std::string& topic) { return Result<json>(answers.at(topic)); };
  // Two readings are the fewest that settle a topic, so each call allows one query at most.
  const auto twice = [&](const std::string& topic) {
    world.cycles({app_(topic), app_(topic)});
  };
  twice("Mail");
  twice("Leer");
  twice("Kaputt");
  twice("Mail");    // asked again (another topic was asked), but notified already
  twice("Andere");
  twice("Mail");    // another topic was notified in between
  EXPECT_EQ(world.log, (std::vector<std::string>{
                           "query Mail @gbrain-default", "cache Mail",
                           "Korvane: 3 Notizen zu \u203aMail\u2039",
                           "query Leer @gbrain-default", "cache Leer",
                           "query Kaputt @gbrain-default", "cache Kaputt",
                           "query Mail @gbrain-default", "cache Mail",
                           "query Andere @gbrain-default", "cache Andere",
                           "Korvane: 1 Notizen zu \u203aAndere\u2039",
                           "query Mail @gbrain-default", "cache Mail",
                           "Korvane: 3 Notizen zu \u203aMail\u2039"}));
}

// The deletion belongs to the change to off, not to being off: the first off cycle of a new memory
// deletes, and the ones after it do nothing.
TEST(ContextAgentCycle, SwitchingOffDeletesTheCacheOnce) {
  AgentWorld world;
  world.settings.context_agent_enabled = false;
  world.cycles({std::nullopt, std::nullopt});
  EXPECT_EQ(world.log, std::vector<std::string>{"delete"}) << "a stale cache from an earlier run";
  world.settings.context_agent_enabled = true;
  // One cycle with the agent on is enough to make the next switching off delete again, even though
  // nothing was in front and so nothing was cached.
  world.cycles({std::nullopt});
  world.settings.context_agent_enabled = false;
  world.cycles({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(world.log, (std::vector<std::string>{"delete", "delete"}));
}

// The clock goes from 1'000'000 to 1'001'000 in the first cycle, back to 941'000, and to 942'000
// in the second, so the second reading lies before the first. Subtracting such unsigned times
// would wrap to a huge elapsed time and make the topic look settled.
TEST(ContextAgentCycle, AClockThatGoesBackDoesNotCountAsSettled) {
  AgentWorld world;
  world.cycles({app_("Mail")});
  world.clock_ms -= 60'000;
  world.cycles({app_("Mail")});
  EXPECT_TRUE(world.log.empty());
}

TEST(ContextAgentMessage, TheChipHintFollowsOnlyWhenTheChipIsOn) {
  // The shortcut is passed here too but left out, because the flag is false. The topic is quoted
  // whole, its own dash included.
  EXPECT_EQ(context_agent_message(2, "Mail \u2014 Posteingang", false, "ctrl+alt+c"),
            "2 Notizen zu \u203aMail \u2014 Posteingang\u2039");
  EXPECT_EQ(context_agent_message(2, "Mail", true, "ctrl+alt+c"),
            "2 Notizen zu \u203aMail\u2039 \u2014 ctrl+alt+c f\u00fcr Details");
}

// The bundle decides when there is one: it is compared without regard to case, and containing the
// program's name is enough, as in "com.example.korvanehelper". The topic is looked at only for an
// empty bundle and must then be the bare name, so a window of another program that is merely
// titled "korvane" is not taken for this one.
TEST(IsOwnApp, TheBundleOrTheBareNameTellsTheProgramItself) {
  struct Row {
    const char* bundle;
    const char* topic;
    bool own;
  };
  const Row rows[] = {
      {"de.talvik.korvane", "Korvane \u2014 Einstellungen", true},
      {"DE.TALVIK.KORVANE", "x", true},
      {"com.example.korvanehelper", "Helfer", true},
      {"", "korvane", true},
      {"", "KorVane", true},
      {"", "Korvane \u2014 Einstellungen", false},
      {"com.apple.mail", "korvane", false},
      {"", "Mail", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.bundle) + " / " + row.topic);
    EXPECT_EQ(is_own_app(row.bundle, row.topic), row.own);
  }
}

// The lines are bundle, name and window title, each trimmed. Only the name is required: an empty
// bundle stays empty, and an empty title drops the dash, so " Finder " with a blank third line
// gives "Finder".
TEST(FrontmostFromOutput, ThreeLinesGiveBundleAndTopic) {
  struct Row {
    const char* name;
    std::string output;
    std::optional<FrontmostApp> expected;
  };
  const Row rows[] = {
      {"all three", "com.apple.mail\nMail\nPosteingang\n",
       FrontmostApp{"com.apple.mail", "Mail \u2014 Posteingang"}},
      {"no window", " com.apple.finder \n Finder \n\n", FrontmostApp{"com.apple.finder", "Finder"}},
      {"no bundle identifier", "\nTerminal\nzsh\n", FrontmostApp{"", "Terminal \u2014 zsh"}},
      {"one line only", "com.x\n", std::nullopt},
      {"empty name", "com.x\n  \nTitel\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(frontmost_from_output(row.output), row.expected);
  }
}

TEST(ContextCache, HoldsTheAnswersMembersCompactlyInKeyOrder) {
  // Members the answer lacks are filled in, `context` with null and `errors` with an empty list,
  // and the unknown `extra` is dropped. The next call shows that an answer that is no object gives
  // the same defaults.
  EXPECT_EQ(context_cache_text("Mail", json{{"notes", json::array({1})}, {"extra", 1}}, 42),
            "{\"cached_at\":42,\"context\":null,\"errors\":[],\"notes\":[1],\"topic\":\"Mail\"}");
  EXPECT_EQ(context_cache_text("M", json("kein Objekt"), 0),
            "{\"cached_at\":0,\"context\":null,\"errors\":[],\"notes\":[],\"topic\":\"M\"}");
  korvane::testing::ScopedTempDir dir;
  // Not created here, so writing the cache has to make the folder as well.
  const fs::path cache_dir = dir.path() / "cache";
  write_context_agent_cache(cache_dir, "Mail",
                            json{{"context", {{"a", 1}}}, {"errors", {"e"}}, {"notes", {}}});
  auto written = parse_json(korvane::testing::read_file(cache_dir / kContextAgentCacheName));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["context"], json({{"a", 1}}));
  EXPECT_EQ((*written)["topic"], "Mail");
  // The time comes from the real clock here, so only a lower bound can be checked.
  EXPECT_GT((*written)["cached_at"].get<std::int64_t>(), 1'700'000'000);
  delete_context_agent_cache(cache_dir);
  EXPECT_FALSE(fs::exists(cache_dir / kContextAgentCacheName));
  delete_context_agent_cache(cache_dir);  // a missing file is no error
}

// The query against the stand-in engine.
class QueryContext : public ::testing::Test {
 protected:
  Result<json> ask(const std::string& mode, std::chrono::milliseconds limit = korvane::testing::kWaitLimit,
                   const std::string& steps = "") {
    platform::Command command = brain::engine_command_for({"--context-for", "Mail \u2014 Posteingang"});
    // Set before the spawn, since a process gets its environment when it starts.
    command.env.set("KORVANE_FAKE_CONTEXT", mode);
    if (!steps.empty()) command.env.set("KORVANE_FAKE_ENGINE", steps);
    auto child = platform::spawn(command);
    if (!child) return fail(child.error());
    return collect_context_answer(std::move(*child), limit);
  }
};

TEST_F(QueryContext, AnswersOrTheirErrors) {
  auto answer = ask("notes:2");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["notes"].size(), 2u);
  EXPECT_EQ((*answer)["context"]["topic"], "Mail \u2014 Posteingang");

  // 300000 characters are more than a pipe usually buffers (64 KiB on Linux), so the output has to
  // be read while the engine is still writing. Waiting for its exit first would block both sides.
  answer = ask("big");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["notes"][0]["text"].get<std::string>().size(), 300000u);

  answer = ask("exit:1");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Kontext-Anfrage fehlgeschlagen");

  answer = ask("not-json");
  ASSERT_FALSE(answer);
  // Only the presence of a message is checked, as its wording is the JSON reader's.
  EXPECT_FALSE(answer.error().empty());

  // The engine never answers, so the 600 ms limit is what ends this call; a short one keeps the
  // test quick.
  answer = ask("hang", 600ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Zeitueberschreitung bei der Kontext-Anfrage");

  // An answer past the collecting limit is none: what was read of it is not parsed.
  answer = ask("notes:2", 5min, "flood-stdout:" + std::to_string(platform::kMaxCollectedBytes + 100) + ";exit:0");
  ASSERT_FALSE(answer);
  // The flood exceeds the limit by 100 bytes, and the five minutes allowed make size rather than
  // time the cause of the failure.
  EXPECT_EQ(answer.error(), brain::kEngineOutputTooLarge);
}

TEST_F(QueryContext, TheEngineRunsForTheProfileWithTheTopic) {
  // The profile's address reaches the stand-in as GBRAIN_URL; "steps:" scripts it per profile.
  settings::Settings s = settings::load_settings();
  // Exactly two profiles, so that both indexes below exist whatever the loaded settings held.
  s.gbrain_profiles.resize(2);
  s.gbrain_profiles[0].id = "gbrain-default";
  // The two profiles behave differently on purpose: the default one fails, while "work" only
  // writes to its error output. A good answer for "work" therefore shows that the id selected the
  // profile, and that noise on stderr does not spoil the answer.
  s.gbrain_profiles[0].url = "steps:exit:1";
  s.gbrain_profiles[1].id = "work";
  s.gbrain_profiles[1].url = "steps:stderr:noise";
  // query_context is given only an id and a topic, so the profile's address has to come from the
  // stored settings.
  ASSERT_TRUE(settings::write_settings_file(s));

  auto answer = query_context("work", "Mail \u2014 Posteingang");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["context"]["topic"], "Mail \u2014 Posteingang");
  answer = query_context("gbrain-default", "Mail");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Kontext-Anfrage fehlgeschlagen");
  // Removes the scripted profiles so that later tests do not load them; the error code keeps a
  // failed removal from throwing.
  std::error_code ec;
  fs::remove(testing::push_paths().config / "settings.json", ec);
}

}  // namespace
}  // namespace korvane::capture
