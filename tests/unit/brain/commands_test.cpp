#include "brain/commands.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "brain/usage.hpp"
#include "platform/tools.hpp"
#include "support/app_fixture.hpp"

namespace korvane::brain {
namespace {

using testing::BrainTest;

// Today's month and day, as the stand-in compares them for --on-this-day.
std::string today_month_day() {
  // Local time is used, so the date turns over at local midnight, not at UTC midnight.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The text is a dash, two digits, a dash and two digits, such as "-03-09": 6 characters plus the
  // terminator make 7, so 8 bytes are enough.
  char text[8];
  std::strftime(text, sizeof text, "-%m-%d", &local);
  return text;
}

// The stand-in brain every row starts from.
json fixture_brain() {
  // Expected answers are derived from these values, so a change here reaches many rows. The page
  // rust has an empty title, which makes it the one candidate for the title backfill; leer has no
  // type and is listed as "note"; anna holds the only link, tag, version (id 1) and fact (id 7),
  // and her creation date falls on today's month and day. The step texts script an engine run by
  // brain URL or by argument value. Inside them \x3a yields a colon, so the lenient brain prints
  // {"candidates":0,"samples":[]} and then exits with 2.
  return {
      {"pages",
       {{"anna",
         {{"title", "Anna"},
          {"type", "person"},
          {"body", "Anna kennt Rust"},
          {"tags", {"person"}},
          {"links", {"rust"}},
          {"created", "2019" + today_month_day()},
          {"versions", {{{"id", 1}, {"title", "Anna alt"}, {"body", "alt"}}}},
          {"facts", {{{"id", 7}, {"text", "mag Tee"}}}}}},
        {"rust", {{"title", ""}, {"type", "concept"}, {"body", "Sprache"}}},
        {"leer", {{"title", "Leer"}, {"body", ""}}}}},
      {"trash", {{"old", {{"title", "Alt"}, {"body", "weg"}}}}},
      {"contradictions", {{{"a", "anna"}, {"b", "rust"}}}},
      {"steps_by_url",
       {{"fake://broken", "stderr:  Brain nicht erreichbar \\n;exit:1"},
        {"fake://chatty", "stdout:Alles bestens.\\n;exit:0"},
        {"fake://lenient", "stdout:{\"candidates\"\\x3a0,\"samples\"\\x3a[]};exit:2"}}},
      {"steps_by_value",
       {{"json-exit", "stdout:{\"x\"\\x3a1};exit:1"},
        {"silent", "exit:3"},
        {"said-on-stdout", "stdout:  Seite nicht gefunden: said-on-stdout \\n;exit:1"},
        {"loud", "stderr:" + std::string(400, 'e') + ";exit:1"}}},
  };
}

// One command call through the dispatcher and what the stand-in engine saw.
struct Row {
  // Shown by the trace when a check fails; it has no influence on the call.
  const char* name;
  const char* command;
  // JSON text as a caller would send it, including keys that are missing, null or of the wrong
  // type, since those cases are tested too.
  const char* args;
  std::string answer;  // the result's JSON text, or "error: " and the error text
  /// The engine's arguments after the script; none = no engine may start.
  std::optional<std::vector<std::string>> argv;
};

// Joins the stored brain and engine record of the base fixture with an application state and a
// dispatcher, so that a test can name a command and get back one comparable string.
class CommandsTest : public BrainTest {
 protected:
  // The base class is set up first, then the profiles. Their order matters: the answers over all
  // brains are expected as one, broken, chatty.
  void SetUp() override {
    BrainTest::SetUp();
    use_profiles({{"one", "Eins", "fake://one"},
                  {"broken", "Kaputt", "fake://broken"},
                  {"chatty", "Gesprächig", "fake://chatty"}});
  }

  // Turns the outcomes of a dispatch into one string: the dumped JSON on success, "error: " plus
  // the message on failure. Because text is compared, key order and spacing count, and a string
  // answer keeps its quotes, as in "Seite rust in den Papierkorb gelegt".
  std::string answer(const std::string& name, std::string_view args) {
    auto parsed = parse_json(args);
    // EXPECT is needed here because the ASSERT macros return without a value and cannot be used in
    // a function that returns a string. After bad JSON the call goes on with a null value.
    EXPECT_TRUE(parsed.ok()) << args;
    auto result = dispatcher_.dispatch(app_.handle, core::Call{name, parsed ? *parsed : json(), "main"});
    // An empty dispatch result becomes a word that no row expects, so it shows up as an ordinary
    // mismatch instead of a dereference of nothing.
    if (!result) return "unknown";
    return result->ok() ? result->value().dump() : "error: " + result->error();
  }

  // Runs rows independently of each other: a row sees the untouched fixture brain even if the row
  // before deleted or renamed a page.
  void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      // The checks below are shared by the rows, so their line alone would not tell which row
      // failed.
      SCOPED_TRACE(row.name);
      use_brain(fixture_brain());
      // Without this, a row that must not start an engine would find the record of the row before
      // it and fail, and a row that must start one could pass on old arguments.
      std::filesystem::remove(record_file());
      EXPECT_EQ(answer(row.command, row.args), row.answer);
      const json record = engine_record();
      if (row.argv) {
        // The whole argument list is compared, so an extra, missing or split argument fails the
        // row.
        EXPECT_EQ(record.value("argv", json()), json(*row.argv));
      } else {
        // No record is the proof that bad arguments were refused before an engine was started.
        EXPECT_TRUE(record.is_null()) << "an engine started: " << record.dump();
      }
    }
  }

  // Holds the state the commands work on; the cancel test also looks into it to see how many
  // engines are running.
  korvane::testing::AppFixture app_;
  // Knows just the table of brain commands, so these tests do not depend on command tables from
  // elsewhere.
  core::Dispatcher dispatcher_{{&brain_commands()}};
};

using Args = std::vector<std::string>;

// Covers listing, reading, deleting and restoring pages, and the figures about a brain. The
// failure rows pin where an error text comes from: standard error for the broken brain, standard
// output if the message is only there, and otherwise a sentence with the exit code, such as 3 for
// "silent". The text is trimmed and cut, so 400 letters from "loud" arrive as 300.
TEST_F(CommandsTest, PageCommands) {
  // A list query is trimmed before use: " \t " becomes empty and adds no argument, while "  Anna
  // kennt \n" becomes the single argument "Anna kennt". A slug is treated differently, as an empty
  // one is still passed on. The statistics follow from the fixture: three pages, anna's one link
  // and one tag, and one page in the trash. A dry run of the title backfill reports the same
  // candidate as the real run but has no "updated" key.
  run_rows({
      {"all pages for a blank query", "brain_list_pages", R"({"profile":"one","query":" \t "})",
       R"([{"slug":"anna","tags":["person"],"title":"Anna","type":"person"},)"
       R"({"slug":"leer","tags":[],"title":"Leer","type":"note"},)"
       R"({"slug":"rust","tags":[],"title":"","type":"concept"}])",
       Args{"--list-pages"}},
      {"the trimmed query as one argument", "brain_list_pages",
       R"({"profile":"one","query":"  Anna kennt \n","extra":1})",
       R"([{"chunk_text":"Anna kennt Rust","slug":"anna","tags":["person"],"title":"Anna","type":"person"}])",
       Args{"--list-pages", "Anna kennt"}},
      {"query missing", "brain_list_pages", R"({"profile":"one"})",
       "error: invalid args `query` for command `brain_list_pages`: command brain_list_pages "
       "missing required key query",
       std::nullopt},
      {"query null", "brain_list_pages", R"({"profile":"one","query":null})",
       "error: invalid args `query` for command `brain_list_pages`: invalid type: null, expected a string",
       std::nullopt},
      {"engine output that is not JSON", "brain_list_pages", R"({"profile":"chatty","query":""})",
       "error: Alles bestens.", Args{"--list-pages"}},
      {"a page as trimmed text", "brain_get_page", R"({"profile":"one","slug":"leer"})",
       R"("{\"content\": \"\", \"slug\": \"leer\", \"tags\": [], \"title\": \"Leer\", \"type\": \"note\"}")",
       Args{"--get", "leer"}},
      {"a missing page", "brain_get_page", R"({"profile":"one","slug":"nope"})",
       "error: Seite nicht gefunden: nope", Args{"--get", "nope"}},
      {"an empty slug is passed as an empty argument", "brain_get_page", R"({"profile":"one","slug":""})",
       "error: Seite nicht gefunden:", Args{"--get", ""}},
      {"page text dropped on a failure, the error cut to 300", "brain_get_page",
       R"({"profile":"one","slug":"loud"})", "error: " + std::string(300, 'e'), Args{"--get", "loud"}},
      {"a failure without a message says how the engine ended", "brain_delete_page",
       R"({"profile":"one","slug":"silent"})", "error: Engine ohne Ausgabe beendet (Exit-Code 3)",
       Args{"--delete-page", "silent"}},
      {"a failure said only on standard output is the engine's own text", "brain_get_page",
       R"({"profile":"one","slug":"said-on-stdout"})", "error: Seite nicht gefunden: said-on-stdout",
       Args{"--get", "said-on-stdout"}},
      {"delete", "brain_delete_page", R"({"profile":"one","slug":"rust"})",
       R"("Seite rust in den Papierkorb gelegt")", Args{"--delete-page", "rust"}},
      {"versions", "brain_versions", R"({"profile":"one","slug":"anna"})",
       R"([{"compiled_truth":"alt","id":1,"snapshot_at":""}])", Args{"--versions", "anna"}},
      {"versions of a missing page", "brain_versions", R"({"profile":"one","slug":"nope"})",
       "error: Seite nicht gefunden: nope", Args{"--versions", "nope"}},
      {"trash", "brain_trash", R"({"profile":"one"})",
       R"([{"deleted_at":"","slug":"old","title":"Alt"}])", Args{"--trash"}},
      {"trash of a brain that fails", "brain_trash", R"({"profile":"broken"})",
       "error: Brain nicht erreichbar", Args{"--trash"}},
      {"restore", "brain_restore_page", R"({"profile":"one","slug":"old"})", R"({"restored":"old"})",
       Args{"--restore-page", "old"}},
      {"a failed restore is a failure although it printed JSON", "brain_restore_page",
       R"({"profile":"one","slug":"nope"})", "error: Nicht im Papierkorb: nope",
       Args{"--restore-page", "nope"}},
      {"statistics", "brain_stats", R"({"profile":"one"})",
       R"({"latency_ms":3,"online":true,"stats":{"link_count":1,"page_count":3,"tag_count":1,"trash_count":1}})",
       Args{"--brain-stats"}},
      {"statistics as a sentence", "brain_stats", R"({"profile":"chatty"})",
       "error: Unerwartete Antwort: Alles bestens.", Args{"--brain-stats"}},
      {"schema", "brain_schema", R"({"profile":"one"})",
       R"({"lint":{"errors":[],"warnings":[]},"orphans":{"orphan_count":0},)"
       R"("pack":{"link_types_count":3,"pack_name":"korvane-standard","page_types_count":5,"version":"1.0.0"},)"
       R"("stats":{"aggregate":{"by_type":[{"count":1,"type":"concept"},{"count":1,"type":"note"},)"
       R"({"count":1,"type":"person"}]}}})",
       Args{"--schema-info"}},
      {"schema of a brain that fails", "brain_schema", R"({"profile":"broken"})",
       "error: Unerwartete Antwort: Brain nicht erreichbar", Args{"--schema-info"}},
      {"titles, dry run", "backfill_titles", R"({"profile":"one","dryRun":true})",
       R"({"candidates":1,"samples":[{"new":"Rust","old":"","slug":"rust"}]})",
       Args{"--backfill-titles", "--dry-run"}},
      {"titles", "backfill_titles", R"({"profile":"one","dryRun":false})",
       R"({"candidates":1,"samples":[{"new":"Rust","old":"","slug":"rust"}],"updated":1})",
       Args{"--backfill-titles"}},
      {"titles of a brain that fails", "backfill_titles", R"({"profile":"broken","dryRun":false})",
       "error: Brain nicht erreichbar", Args{"--backfill-titles"}},
      {"dryRun as text", "backfill_titles", R"({"profile":"one","dryRun":"true"})",
       "error: invalid args `dryRun` for command `backfill_titles`: invalid type: string \"true\", "
       "expected a boolean",
       std::nullopt},
  });
}

// An engine that ends normally but leaves a daemon (fork, setsid, fork) holding its output: the
// read answers once the engine has ended, with its whole answer, and the daemon is ended with it.
TEST_F(CommandsTest, AReadAnswersWhenTheEngineEndsThoughADaemonItLeftHoldsItsOutput) {
  // The extra profile scripts the engine to leave a daemon; the ordinary one stays so that its
  // answer can serve as the yardstick.
  use_profiles({{"one", "Eins", "fake://one"}, {"daemon", "Daemon", "steps:daemon"}});
  use_brain(fixture_brain());
  // The same list is read through a well-behaved engine first, so the later comparison shows that
  // no part of the answer was lost.
  const std::string expected = answer("brain_list_pages", R"({"profile":"one","query":""})");
  // Without this check, two equal error texts would pass as two equal answers.
  ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;

  // The read runs on its own thread so that the test can put a limit on the wait and notice a
  // hang.
  auto read = std::async(std::launch::async, [this] {
    return answer("brain_list_pages", R"({"profile":"daemon","query":""})");
  });
  // The two minutes are an upper limit for a hanging read; a read that works ends the wait as soon
  // as it is ready.
  const bool answered = read.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  const int daemon = engine_record().value("daemon_pid", 0);
  // The value falls back to 0 when the record has no daemon, and kill with process id 0 would
  // signal the test's own process group, so this must stop the test before the call below.
  ASSERT_GT(daemon, 0);
  if (!answered) ::kill(daemon, SIGKILL);  // lets the hanging read end
  // This comes after the kill on purpose: leaving the test destroys the future, and a future from
  // std::async waits in its destructor until its thread has finished.
  ASSERT_TRUE(answered) << "the read waited for the daemon";
  EXPECT_EQ(read.get(), expected);
  // The daemon's end is polled for, since a signalled process may take a moment to disappear.
  EXPECT_TRUE(korvane::testing::eventually([&] { return korvane::testing::not_running(daemon); }));
}

// The same engine output is judged in two ways. For a dry run the printed JSON is the answer
// despite exit code 2; for the real run that exit code turns the very same JSON text into the
// error message, because a failed change must not be reported as done.
TEST_F(CommandsTest, OnlyTheTitleBackfillThatChangesTheBrainIsJudgedByItsExit) {
  // An engine that answers with JSON and exits with code 2.
  use_profiles({{"lenient", "Nachsichtig", "fake://lenient"}});
  // Both rows use the lenient brain, and the recorded arguments differ only in "--dry-run".
  run_rows({
      {"a dry run's answer counts whatever the exit code", "backfill_titles",
       R"({"profile":"lenient","dryRun":true})", R"({"candidates":0,"samples":[]})",
       Args{"--backfill-titles", "--dry-run"}},
      {"the real run's answer counts only with exit code 0", "backfill_titles",
       R"({"profile":"lenient","dryRun":false})", R"(error: {"candidates":0,"samples":[]})",
       Args{"--backfill-titles"}},
  });
}

// Follows the page rust into the trash and back. The brain is written once at the start, so the
// steps depend on their order and cannot be moved around freely.
TEST_F(CommandsTest, PageChangesReachTheBrain) {
  use_brain(fixture_brain());
  EXPECT_EQ(answer("brain_delete_page", R"({"profile":"one","slug":"rust"})"),
            R"("Seite rust in den Papierkorb gelegt")");
  // Looks at the stored brain itself, since the answer above would read the same if nothing had
  // been moved.
  EXPECT_TRUE(stored_brain()["trash"].contains("rust"));
  // With rust in the trash, the pages left are anna and leer, which both have titles, so there are
  // 0 candidates: pages in the trash do not count.
  EXPECT_EQ(answer("backfill_titles", R"({"profile":"one","dryRun":false})"),
            R"({"candidates":0,"samples":[],"updated":0})");
  // The restored page returns with its empty title, which is why the next backfill finds one
  // candidate again.
  EXPECT_EQ(answer("brain_restore_page", R"({"profile":"one","slug":"rust"})"), R"({"restored":"rust"})");
  EXPECT_EQ(answer("backfill_titles", R"({"profile":"one","dryRun":false})"),
            R"({"candidates":1,"samples":[{"new":"Rust","old":"","slug":"rust"}],"updated":1})");
  // The new title was built from the slug, "rust" to "Rust", and has been saved, not just
  // reported.
  EXPECT_EQ(stored_brain()["pages"]["rust"]["title"], "Rust");
}

// Covers the commands that look things up about pages and brains. Unlike page reads, these take
// printed JSON as the answer even if the engine exits with 1, as the "json-exit" row shows; an
// engine that prints nothing is still an error that names its exit code.
TEST_F(CommandsTest, InsightCommands) {
  // A topic is passed on with its leading space and quotes, unlike a list query, which is trimmed.
  // The question count is an unsigned 32-bit number: 4294967295 is accepted and passed as decimal
  // text, while 4294967296, -1, 2.5 and "3" are refused with no engine started. A count above the
  // number of pages gives one question for each of the three pages, and a count of 0 still runs
  // the engine. The anomalies count of 2 comes from leer and rust, which have neither links nor
  // tags.
  run_rows({
      {"facts", "brain_facts", R"({"profile":"one","slug":"anna"})", R"({"facts":[{"fact":"mag Tee","id":7}]})",
       Args{"--facts", "anna"}},
      {"facts of a missing page", "brain_facts", R"({"profile":"one","slug":"nope"})",
       "error: Seite nicht gefunden: nope", Args{"--facts", "nope"}},
      {"relations", "brain_relations", R"({"profile":"one","slug":"rust"})",
       R"({"backlinks":[{"from":"anna","from_title":"Anna","type":"person"}],"links":[]})",
       Args{"--relations", "rust"}},
      {"JSON with a failing exit is an answer", "brain_relations",
       R"({"profile":"one","slug":"json-exit"})", R"({"x":1})", Args{"--relations", "json-exit"}},
      {"nothing at all says how the engine ended", "brain_trajectory",
       R"({"profile":"one","slug":"silent"})", "error: Engine ohne Ausgabe beendet (Exit-Code 3)",
       Args{"--trajectory", "silent"}},
      {"trajectory", "brain_trajectory", R"({"profile":"one","slug":"anna"})",
       R"({"points":[],"slug":"anna"})", Args{"--trajectory", "anna"}},
      {"experts, the topic unchanged", "brain_experts", R"({"profile":"one","topic":" Rust \"x\""})",
       "[]", Args{"--experts", " Rust \"x\""}},
      {"experts", "brain_experts", R"({"profile":"one","topic":"rust"})",
       R"([{"score":0.25,"slug":"anna","title":"Anna"}])",
       Args{"--experts", "rust"}},
      {"topic missing", "brain_experts", R"({"profile":"one"})",
       "error: invalid args `topic` for command `brain_experts`: command brain_experts missing "
       "required key topic",
       std::nullopt},
      {"on this day", "brain_on_this_day", R"({"profile":"one"})",
       R"([{"date":"2019)" + today_month_day() + R"(","page_slug":"anna","summary":"Anna"}])",
       Args{"--on-this-day"}},
      {"anomalies", "brain_anomalies", R"({"profile":"one"})",
       R"([{"baseline_mean":0,"cohort_value":"ohne Links und Tags","count":2,"page_slugs":["leer","rust"]}])",
       Args{"--anomalies"}},
      {"contradictions", "brain_contradictions", R"({"profile":"one"})",
       R"({"contradictions":[{"a":"anna","b":"rust"}]})", Args{"--contradictions"}},
      {"contradictions of a brain that fails", "brain_contradictions", R"({"profile":"broken"})",
       "error: Brain nicht erreichbar", Args{"--contradictions"}},
      {"quality questions", "brain_quality_questions", R"({"profile":"one","count":1})",
       R"({"questions":[{"question":"Was fehlt zu Anna?","topic":"Anna"}]})", Args{"--quality-boost", "1"}},
      {"count 0", "brain_quality_questions", R"({"profile":"one","count":0})", R"({"questions":[]})",
       Args{"--quality-boost", "0"}},
      {"the largest count", "brain_quality_questions", R"({"profile":"one","count":4294967295})",
       R"({"questions":[{"question":"Was fehlt zu Anna?","topic":"Anna"},{"question":"Was fehlt zu Leer?","topic":"Leer"},)"
       R"({"question":"Was fehlt zu ?","topic":""}]})",
       Args{"--quality-boost", "4294967295"}},
      {"count above 32 bits", "brain_quality_questions", R"({"profile":"one","count":4294967296})",
       "error: invalid args `count` for command `brain_quality_questions`: invalid value: integer "
       "`4294967296`, expected u32",
       std::nullopt},
      {"negative count", "brain_quality_questions", R"({"profile":"one","count":-1})",
       "error: invalid args `count` for command `brain_quality_questions`: invalid value: integer "
       "`-1`, expected u32",
       std::nullopt},
      {"fractional count", "brain_quality_questions", R"({"profile":"one","count":2.5})",
       "error: invalid args `count` for command `brain_quality_questions`: invalid type: floating "
       "point `2.5`, expected u32",
       std::nullopt},
      {"count as text", "brain_quality_questions", R"({"profile":"one","count":"3"})",
       "error: invalid args `count` for command `brain_quality_questions`: invalid type: string "
       "\"3\", expected u32",
       std::nullopt},
  });
}

// Covers commands that change a brain. Their values travel as JSON on the engine's standard input,
// and the command line carries a flag alone, so these rows check the input text as well and need a
// loop of their own.
TEST_F(CommandsTest, WriteCommands) {
  // Differs from the shared row type in that it expects one flag and an input text instead of a
  // full argument list.
  struct WriteRow {
    const char* name;
    const char* command;
    const char* args;
    std::string answer;
    std::optional<std::string> stdin_text;  // none = no engine may start
    // Stays empty in rows that refuse the arguments, because the loop leaves before it would look
    // at the flag.
    std::string flag = "";
  };
  // The profile picks the brain and is not part of the input text. Values pass unchanged, so " neu
  // " keeps its spaces, and "versionId" is written as "version_id". An id must be written as an
  // integer: -3 reaches the engine, but 7.0 is refused although it is a whole number. A payload of
  // null counts as given and is written as "null", while a missing payload is refused. An empty
  // list of quality answers still starts the engine, with "[]" as input.
  const WriteRow rows[] = {
      {"add a tag, the text unchanged", "brain_add_tag", R"({"profile":"one","slug":"anna","tag":" neu "})",
       R"({"ok":true,"tags":["person"," neu "]})", R"({"slug":"anna","tag":" neu "})", "--add-tag"},
      {"tag on a missing page", "brain_add_tag", R"({"profile":"one","slug":"nope","tag":"x"})",
       "error: Seite nicht gefunden: nope", R"({"slug":"nope","tag":"x"})", "--add-tag"},
      {"tag missing", "brain_add_tag", R"({"profile":"one","slug":"anna"})",
       "error: invalid args `tag` for command `brain_add_tag`: command brain_add_tag missing required key tag",
       std::nullopt},
      {"remove a tag", "brain_remove_tag", R"({"profile":"one","slug":"anna","tag":"person"})",
       R"({"ok":true,"tags":[]})", R"({"slug":"anna","tag":"person"})", "--remove-tag"},
      {"add a link", "brain_add_link", R"({"profile":"one","from":"rust","to":"anna"})",
       R"({"links":["anna"],"ok":true})", R"({"from":"rust","to":"anna"})", "--add-link"},
      {"link to a missing page", "brain_add_link", R"({"profile":"one","from":"anna","to":"nope"})",
       "error: Seite nicht gefunden: nope", R"({"from":"anna","to":"nope"})", "--add-link"},
      {"remove a link", "brain_remove_link", R"({"profile":"one","from":"anna","to":"rust"})",
       R"({"links":[],"ok":true})", R"({"from":"anna","to":"rust"})", "--remove-link"},
      {"merge", "brain_merge_pages", R"({"profile":"one","source":"rust","target":"anna"})",
       R"({"ok":true,"target":"anna"})", R"({"source":"rust","target":"anna"})", "--merge-pages"},
      {"merge from a missing page", "brain_merge_pages", R"({"profile":"one","source":"x","target":"anna"})",
       "error: Seite nicht gefunden: x", R"({"source":"x","target":"anna"})", "--merge-pages"},
      {"revert, the id as a number under its engine key", "brain_revert_version",
       R"({"profile":"one","slug":"anna","versionId":1})", R"({"ok":true,"version_id":1})",
       R"({"slug":"anna","version_id":1})", "--revert-version"},
      {"revert to a negative id", "brain_revert_version", R"({"profile":"one","slug":"anna","versionId":-3})",
       "error: Version nicht gefunden: -3", R"({"slug":"anna","version_id":-3})", "--revert-version"},
      {"versionId 7.5", "brain_revert_version", R"({"profile":"one","slug":"anna","versionId":7.5})",
       "error: invalid args `versionId` for command `brain_revert_version`: invalid type: floating "
       "point `7.5`, expected i64",
       std::nullopt},
      {"versionId 7.0", "brain_revert_version", R"({"profile":"one","slug":"anna","versionId":7.0})",
       "error: invalid args `versionId` for command `brain_revert_version`: invalid type: floating "
       "point `7.0`, expected i64",
       std::nullopt},
      {"versionId as text", "brain_revert_version", R"({"profile":"one","slug":"anna","versionId":"7"})",
       "error: invalid args `versionId` for command `brain_revert_version`: invalid type: string "
       "\"7\", expected i64",
       std::nullopt},
      {"forget a fact", "brain_forget_fact", R"({"profile":"one","id":7})", R"({"forgotten":7,"ok":true})",
       R"({"id":7})", "--forget-fact"},
      {"forget a negative id", "brain_forget_fact", R"({"profile":"one","id":-1})",
       "error: Fakt nicht gefunden: -1", R"({"id":-1})", "--forget-fact"},
      {"edited page, keys sorted at every depth", "brain_update_page",
       R"({"profile":"one","payload":{"title":"Anna B.","slug":"anna","content":"Neu ä","type":"person","tags":["b","a"],"meta":{"z":1,"a":2}}})",
       R"({"ok":true,"slug":"anna"})",
       R"({"content":"Neu ä","meta":{"a":2,"z":1},"slug":"anna","tags":["b","a"],"title":"Anna B.","type":"person"})",
       "--update-page"},
      {"payload null is written as null", "brain_update_page", R"({"profile":"one","payload":null})",
       "error: 'NoneType' object is not subscriptable", "null", "--update-page"},
      {"payload missing", "brain_update_page", R"({"profile":"one"})",
       "error: invalid args `payload` for command `brain_update_page`: command brain_update_page "
       "missing required key payload",
       std::nullopt},
      {"quality answers", "brain_quality_save",
       R"({"profile":"one","items":[{"topic":"Anna","question":"Was fehlt?","answer":"Grüße"}]})",
       R"({"saved":1})", R"([{"answer":"Grüße","question":"Was fehlt?","topic":"Anna"}])", "--quality-save"},
      {"no quality answers still runs the engine", "brain_quality_save", R"({"profile":"one","items":[]})",
       R"({"saved":0})", "[]", "--quality-save"},
      {"quality answers that are no list", "brain_quality_save", R"({"profile":"one","items":{"a":1}})",
       "error: items muss eine Liste sein", R"({"a":1})", "--quality-save"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh for each row, because these commands change the brain: the tag removed in one row must
    // not be missing in another.
    use_brain(fixture_brain());
    // A record from the row before would look like an engine started by this one.
    std::filesystem::remove(record_file());
    EXPECT_EQ(answer(row.command, row.args), row.answer);
    const json record = engine_record();
    if (!row.stdin_text) {
      EXPECT_TRUE(record.is_null()) << "an engine started";
      // Without an engine there are no arguments and no input to compare, and the expected text
      // holds no value to dereference.
      continue;
    }
    // An array of exactly one element: a value that slipped onto the command line would fail here.
    EXPECT_EQ(record.value("argv", json()), json::array({row.flag}));
    // Compared as plain text, so the order of the keys, the spacing and letters such as ä must all
    // match.
    EXPECT_EQ(record.value("stdin", ""), *row.stdin_text);
  }
}

// Checks the stored result of an update, a revert and a merge. They share one brain and build on
// each other: the revert needs the version that the update leaves behind.
TEST_F(CommandsTest, WritesChangeTheBrain) {
  use_brain(fixture_brain());
  // The payload names the text "content", while the brain stores it as "body", as the checks below
  // show.
  EXPECT_EQ(answer("brain_update_page",
                   R"({"profile":"one","payload":{"slug":"rust","title":"Rust","type":"concept","tags":["sprache"],"content":"Systemsprache"}})"),
            R"({"ok":true,"slug":"rust"})");
  EXPECT_EQ(stored_brain()["pages"]["rust"]["title"], "Rust");
  EXPECT_EQ(stored_brain()["pages"]["rust"]["body"], "Systemsprache");
  // The fixture gives rust no versions, so id 1 is the state saved by the update above: an empty
  // title and the body "Sprache".
  EXPECT_EQ(answer("brain_revert_version", R"({"profile":"one","slug":"rust","versionId":1})"),
            R"({"ok":true,"version_id":1})");
  EXPECT_EQ(stored_brain()["pages"]["rust"]["title"], "");
  EXPECT_EQ(stored_brain()["pages"]["rust"]["body"], "Sprache");
  EXPECT_EQ(answer("brain_merge_pages", R"({"profile":"one","source":"leer","target":"anna"})"),
            R"({"ok":true,"target":"anna"})");
  // The source page is gone from the pages after a merge; the answer names only the target.
  EXPECT_FALSE(stored_brain()["pages"].contains("leer"));
}

// Covers questions, dossiers and the commands that go to all brains at once. A single question
// returns the engine's text with its line end, and a failing brain makes the call an error. Over
// all brains, one failing brain does not spoil the whole: its entry has "ok":false and the error
// text, next to the answers of the others.
TEST_F(CommandsTest, QuestionCommands) {
  // The entries over all brains follow the profile order, and their key order is part of the
  // comparison. In the list over all brains, "answer" is the engine's raw text, with its spaces
  // and line end, and the sentence from chatty counts as a good answer, whereas the list of one
  // brain reports that sentence as an error. The query is trimmed here too, from "  kennt " to
  // "kennt". Cancelling with nothing running answers null and starts no engine.
  run_rows({
      {"question", "brain_think", R"({"profile":"one","question":"Wer ist Anna?"})",
       R"("Antwort von fake://one: Wer ist Anna?\n")", Args{"--think", "Wer ist Anna?"}},
      {"question to a brain that fails", "brain_think", R"({"profile":"broken","question":"x"})",
       "error: Brain nicht erreichbar", Args{"--think", "x"}},
      {"question missing", "brain_think", R"({"profile":"one"})",
       "error: invalid args `question` for command `brain_think`: command brain_think missing "
       "required key question",
       std::nullopt},
      {"dossier", "brain_dossier", R"({"profile":"one","name":"Anna"})", R"("Dossier Anna (fake://one)\n")",
       Args{"--dossier", "Anna"}},
      {"dossier answered without a line", "brain_dossier", R"({"profile":"chatty","name":"Anna"})",
       R"("Alles bestens.\n")", Args{"--dossier", "Anna"}},
      {"cancel with nothing running", "brain_think_cancel", "{}", "null", std::nullopt},
      {"question over all brains", "brain_think_all", R"({"question":"Neu?"})",
       R"([{"profile":"one","name":"Eins","ok":true,"answer":"Antwort von fake://one: Neu?\n","error":""},)"
       R"({"profile":"broken","name":"Kaputt","ok":false,"answer":"","error":"Brain nicht erreichbar"},)"
       R"({"profile":"chatty","name":"Gesprächig","ok":true,"answer":"Alles bestens.\n","error":""}])",
       Args{"--think", "Neu?"}},
      {"pages of all brains", "brain_list_pages_all", R"({"query":"  kennt "})",
       R"([{"profile":"one","name":"Eins","ok":true,"answer":"[{\"slug\": \"anna\", \"title\": \"Anna\", \"type\": \"person\", \"tags\": [\"person\"], \"chunk_text\": \"Anna kennt Rust\"}]\n","error":""},)"
       R"({"profile":"broken","name":"Kaputt","ok":false,"answer":"","error":"Brain nicht erreichbar"},)"
       R"({"profile":"chatty","name":"Gesprächig","ok":true,"answer":"Alles bestens.\n","error":""}])",
       Args{"--list-pages", "kennt"}},
      {"query missing", "brain_list_pages_all", "{}",
       "error: invalid args `query` for command `brain_list_pages_all`: command "
       "brain_list_pages_all missing required key query",
       std::nullopt},
  });
}

// Two questions, one to a single brain and one to all, must add up to 2 under "fragen", and the
// dossier to 1. The question to all brains counts once, not once for each of the three brains.
TEST_F(CommandsTest, QuestionsAreCountedInTheUsageDocument) {
  use_brain(fixture_brain());
  answer("brain_think", R"({"profile":"one","question":"a"})");
  answer("brain_dossier", R"({"profile":"one","name":"b"})");
  answer("brain_think_all", R"({"question":"c"})");
  // The two list calls are here to show that lists are not counted: a counter of their own would
  // make the size below 3 instead of 2.
  answer("brain_list_pages_all", R"({"query":""})");
  answer("brain_list_pages", R"({"profile":"one","query":""})");
  // The counting runs on threads of its own; the document settles on two questions and a dossier.
  EXPECT_TRUE(korvane::testing::eventually([] {
    // Only the first day's entry is looked at, since the loop returns on its first pass. The size
    // is tested first, so at() is not reached while a counter is still missing from a half-written
    // count.
    for (const auto& [day, counts] : load_usage_stats()) {
      return counts.size() == 2 && counts.at("fragen") == 2 && counts.at("dossier") == 1;
    }
    // No day has been written yet, so the poll tries again.
    return false;
  }));
}

// Runs one question over all brains that hangs, then checks that a second one is refused and that
// a cancel ends the first with an entry for each brain.
TEST_F(CommandsTest, AQuestionOverAllBrainsThatIsBusyIsRefusedAndCancelled) {
  // This brain has no pages, just a script that makes an engine hang when it is asked "hängt".
  use_brain({{"steps_by_value", {{"hängt", "hang"}}}});
  // The call does not return until it is cancelled, so it needs a thread of its own while the test
  // goes on.
  auto running = std::async(std::launch::async,
                            [&] { return answer("brain_think_all", R"({"question":"hängt"})"); });
  // One engine for each of the three profiles must be running before the test goes on. Otherwise
  // the second question might come before the first has begun, or the cancel might come before all
  // three engines are there.
  ASSERT_TRUE(korvane::testing::eventually([&] { return app_.state.brain.federated.engines_running() == 3; }));
  // Refused at once and not queued; the request already running goes on.
  EXPECT_EQ(answer("brain_think_all", R"({"question":"noch eine"})"),
            "error: Es läuft bereits eine Verbund-Anfrage");
  EXPECT_EQ(answer("brain_think_cancel", "{}"), "null");
  // Returns because the cancel has ended the hanging engines. A cancelled request still gives a
  // full answer, not an error for the whole call.
  const std::string cancelled = running.get();
  // Counts the entries by their opening braces, one for each profile; the cancel message itself
  // contains no brace.
  EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), '{'), 3);
  EXPECT_EQ(cancelled.find("\"ok\":true"), std::string::npos) << cancelled;
  std::size_t count = 0;
  // The next search starts one character further on, as starting at the same place would find the
  // same match for ever.
  for (auto at = cancelled.find("Anfrage wurde abgebrochen"); at != std::string::npos;
       at = cancelled.find("Anfrage wurde abgebrochen", at + 1)) {
    ++count;
  }
  // The cancel message must appear once for each brain, so no engine ended with some other error.
  EXPECT_EQ(count, 3u);
}

// Covers the exports of answers and drafts to files. They use no brain and no engine, so there is
// no record to check, and the answer is the path of the file or an error.
TEST_F(CommandsTest, ExportCommands) {
  // Makes LibreOffice count as not found while this test runs, so that the Word row gives the same
  // error on machines that have it installed.
  const platform::ScopedToolOverride soffice(platform::Tool::Soffice, std::nullopt);
  // The expected folder lies in the test's temporary home, not in the Downloads folder of whoever
  // runs the test.
  const std::string downloads = (temp_.path() / "home" / "Downloads").string();
  // Uses a pattern because the file names end in digits that differ from run to run.
  struct ExportRow {
    const char* name;
    const char* command;
    const char* args;
    std::string answer_pattern;  // a regular expression for the answer
  };
  // The path is wrapped in quotes because a successful answer is a dumped JSON string. The label
  // "Plan/Mai" must become "Plan-Mai" in the file name, since a slash would be read as a folder.
  // Parentheses in the LibreOffice message are escaped, as they would otherwise form a group in
  // the pattern.
  const ExportRow rows[] = {
      {"answer", "export_answer_markdown", R"({"content":"# Ja"})",
       "\"" + downloads + R"(/korvane-antwort-\d+\.md")"},
      {"content missing", "export_answer_markdown", "{}",
       "error: invalid args `content` for command `export_answer_markdown`: command "
       "export_answer_markdown missing required key content"},
      {"draft", "export_draft_markdown", R"({"label":"Plan/Mai","content":"x"})",
       "\"" + downloads + R"(/korvane-entwurf-Plan-Mai-\d+\.md")"},
      {"label not a string", "export_draft_markdown", R"({"label":3,"content":"x"})",
       "error: invalid args `label` for command `export_draft_markdown`: invalid type: integer `3`, "
       "expected a string"},
      {"document without LibreOffice", "export_draft_docx", R"({"label":"Plan","html":"<p>x</p>"})",
       "error: LibreOffice nicht gefunden: der Word-Export braucht LibreOffice \\(soffice\\)"},
      {"html missing", "export_draft_docx", R"({"label":"Plan"})",
       "error: invalid args `html` for command `export_draft_docx`: command export_draft_docx "
       "missing required key html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = answer(row.command, row.args);
    // regex_match has to cover the whole answer, so text before or after the expected path fails
    // the row.
    EXPECT_TRUE(std::regex_match(got, std::regex(row.answer_pattern))) << got;
  }
}

}  // namespace
}  // namespace korvane::brain
