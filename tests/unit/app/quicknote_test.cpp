/*
 * Runs quick_note against a scripted engine process and checks what goes in and what comes back.
 * The fixture builds an environment lookup that leads to the scripted interpreter, quick_note
 * starts it with the address and token of the default knowledge base, and the engine writes what
 * it received to record.json, which the test reads after the run. Further tests cover the slot
 * that carries a note type to the next window, and the commands that read the page's arguments.
 * Taking a type empties that slot, so the order of openings and takes matters there.
 */
#include "app/quicknote.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/commands.hpp"
#include "platform/os.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;

// The stand-in engine, behaving as `steps` says, recording its run in the test's folder.
class QuickNote : public ::testing::Test {
 protected:
  // Without a path of its own, a test gets an interpreter written into dir_ that follows `steps`
  // and reports to record(). Passing a path skips that step, which is how a failing start is
  // provoked.
  brain::EngineLocation engine(const std::string& steps = "", std::string interpreter = "") {
    if (interpreter.empty()) {
      interpreter = testing::stand_in_interpreter(dir_.path(), "python", steps, record()).string();
    }
    std::map<std::string, std::string> vars = {
        {"VAVAZI_ZIRA_PYTHON", interpreter},
        {"VAVAZI_ZIRA_SCRIPT", testing::engine_script().string()},
        {"PATH", platform::env_text("PATH").value_or("")}};
    // The lookup holds its own copy of the map, so it stays valid after this function has
    // returned. A name outside the three entries reads as unset, whatever the environment of the
    // test run contains.
    brain::EngineLocation where;
    where.env = [vars](const char* key) -> std::optional<std::string> {
      const auto it = vars.find(key);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return where;
  }

  // Two knowledge bases; the note goes to the default one.
  static settings::Settings two_brains() {
    // The default is the second profile and the only one with a token, so taking the first one by
    // mistake shows up in the address and token checks.
    settings::Settings s;
    s.gbrain_profiles = {
        settings::GbrainProfile{"gbrain-default", "Lokal", "https://local.example/mcp", "", "", "", "", "", "", false},
        settings::GbrainProfile{"team", "Team", "https://team.example/mcp", "team-token", "", "", "", "", "", false}};
    s.default_gbrain = "team";
    return s;
  }

  // Counts each load of the settings in loads_, so a test can tell that a note was refused before
  // they were read.
  Result<std::string> note(const std::string& text, std::optional<std::string> type,
                           const brain::EngineLocation& where) {
    return quick_note(text, type, [this] { ++loads_; return two_brains(); }, where);
  }

  fs::path record() const { return dir_.path() / "record.json"; }
  // Call it after the run that writes the record; a record that cannot be parsed gives a null
  // value.
  json recorded() const {
    auto value = parse_json(testing::read_file(record()));
    return value.ok() ? *value : json();
  }

  testing::ScopedTempDir dir_;
  int loads_ = 0;
};

TEST_F(QuickNote, TheNoteReachesTheDefaultBrainAsTypedWithItsType) {
  struct Row {
    const char* name;
    std::optional<std::string> type;
    std::vector<std::string> argv;
  };
  // A type reaches the command line only when it differs from "note". The comparison is exact:
  // "Note" and the empty type are passed on, while no type and "note" lead to the same bare call.
  const Row rows[] = {
      {"no type", std::nullopt, {"--push-text"}},
      {"the default type", "note", {"--push-text"}},
      {"a person", "person", {"--push-text", "--type", "person"}},
      {"an empty type", "", {"--push-text", "--type", ""}},
      {"a type in another case", "Note", {"--push-text", "--type", "Note"}},
  };
  // 2 blanks, 15 characters, a line break, 6 characters, 2 blanks and a line break make 27. The
  // count in the answer therefore shows that nothing was trimmed on the way.
  const std::string text = "  Treffen mit Ada\nmorgen  \n";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto answer = note(text, row.type, engine());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "note saved: " + (row.type && !row.type->empty() ? *row.type : std::string("note")) +
                           ", 27 characters");
    // The rows share one record path, so it has to be read before the next row runs the engine.
    const json run = recorded();
    EXPECT_EQ(run["argv"], json(row.argv));
    EXPECT_EQ(run["push_text"]["text"], text);
    EXPECT_EQ(run["env"]["GBRAIN_URL"], "https://team.example/mcp");
    EXPECT_EQ(run["env"]["GBRAIN_TOKEN"], "team-token");
  }
}

TEST_F(QuickNote, ABlankNoteStartsNoEngineAndReadsNoSettings) {
  // The no-break space counts as blank too; a trim that knows only ASCII blanks would let this
  // note through.
  const auto answer = note(" \n\t\u00a0 ", "person", engine());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Leere Notiz");
  // The record is written only by a running engine, so its absence shows that none was started.
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(loads_, 0);
}

TEST_F(QuickNote, TheEnginesAnswerOrItsComplaint) {
  struct Row {
    const char* name;
    std::string steps;
    bool ok;
    std::string expected;
  };
  const std::string long_error(400, 'e');
  // At exit code 0 standard output is the answer. Otherwise the text comes from standard error,
  // then from standard output, then from a sentence naming the exit code or signal: "halb" and
  // "voll" together give "voll". Too much output fails a run even at exit code 0. The last
  // expected text is split into two literals because the b would otherwise be read as part of the
  // hex escape before it.
  const Row rows[] = {
      {"answer trimmed", "stdout:  Gespeichert als ada  \\n;exit:0", true, "Gespeichert als ada"},
      {"failure with its error trimmed", "stderr:  kein Zugang \\n;exit:3", false, "kein Zugang"},
      {"failure with nothing said", "exit:1", false, "Engine ohne Ausgabe beendet (Exit-Code 1)"},
      {"failure by a signal", "kill-self:9", false, "Engine ohne Ausgabe beendet (Signal 9)"},
      {"failure text cut to 300 characters", "stderr:" + long_error + ";exit:1", false, std::string(300, 'e')},
      {"output of a failed run is no answer", "stdout:halb;stderr:voll;exit:2", false, "voll"},
      {"a failure said only on standard output", "stdout:  Brain gesperrt \\n;exit:1", false, "Brain gesperrt"},
      {"an answer over the limit is no answer",
       "flood-stdout:" + std::to_string(platform::kMaxCollectedBytes + 100) + ";exit:0", false,
       "Engine-Ausgabe zu groß (mehr als 64 MiB)"},
      {"invalid UTF-8 replaced", "stderr:a\\xFFb;exit:1", false, "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto answer = note("Notiz", std::nullopt, engine(row.steps));
    ASSERT_EQ(answer.ok(), row.ok) << (answer ? *answer : answer.error());
    EXPECT_EQ(answer ? *answer : answer.error(), row.expected);
  }
}

TEST_F(QuickNote, ALongNoteIsWrittenWhileTheEngineTalks) {
  // The engine copies all of its input to its output before it answers: writing the whole note
  // first and reading afterwards would block both sides.
  std::string text(4 << 20, 'x');
  // The echo uses up all input, so the engine's own count afterwards is 0. At about 4 MiB the
  // answer stays below the 64 MiB limit on collected output.
  text += " Ende";
  const auto answer = note(text, std::nullopt, engine("echo"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer == text + "note saved: note, 0 characters");  // no 4 MiB diff on failure
}

TEST_F(QuickNote, AnEngineThatStopsTakingTheNoteFailsWithTheSystemsText) {
  // A pipe holds far less than 4 MiB, so the write is still going on when the engine exits. The
  // failed write decides the result although the exit code is 0, and it has to come back as an
  // error instead of ending the program by SIGPIPE.
  const auto answer = note(std::string(4 << 20, 'x'), std::nullopt, engine("exit:0"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Broken pipe (os error 32)");
}

TEST_F(QuickNote, AnEngineThatCannotStart) {
  // Nothing creates this path, so starting the process itself fails and the system's text follows
  // the prefix.
  const auto answer = note("Notiz", std::nullopt, engine("", (dir_.path() / "no-python").string()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Engine-Start fehlgeschlagen: No such file or directory (os error 2)");
}

TEST(QuicknoteType, WaitsInTheSlotUntilTheNextWindowTakesIt) {
  testing::AppFixture fx;
  // Opening fills the slot at once, while building the window is posted and waits for run_posted
  // below. The type is thus in place before the window that asks for it.
  open_quicknote_window(fx.handle, "person");
  EXPECT_EQ(quicknote_take_type(fx.state.quicknote_type), "person");
  EXPECT_EQ(quicknote_take_type(fx.state.quicknote_type), "");

  open_quicknote_window(fx.handle, "person");
  open_quicknote_window(fx.handle, std::nullopt);  // keeps the waiting type
  EXPECT_EQ(quicknote_take_type(fx.state.quicknote_type), "person");

  open_quicknote_window(fx.handle, "person");
  open_quicknote_window(fx.handle, "note");  // replaces it
  EXPECT_EQ(quicknote_take_type(fx.state.quicknote_type), "note");

  fx.shell.run_posted();
  EXPECT_EQ(fx.shell.calls.front(), "build quicknote");
  EXPECT_TRUE(fx.shell.has_window("quicknote"));
}

TEST(QuicknoteCommands, ReadTheirArgumentsByTheirKeys) {
  testing::AppFixture fx;
  const core::Dispatcher dispatcher({&app_commands()});
  // Folds three outcomes into one text: no such command, a result as compact JSON, or the
  // command's error.
  const auto call = [&](const char* name, const char* args) {
    auto answer = dispatcher.dispatch(fx.handle, core::Call{name, json::parse(args), "quicknote"});
    if (!answer) return std::string("unknown");
    return *answer ? dump_compact(**answer) : "error: " + answer->error();
  };
  EXPECT_EQ(call("open_quicknote_window", R"({"initialType": "person"})"), "null");
  EXPECT_EQ(call("open_quicknote_window", R"({"initialType": null})"), "null");
  // The snake-case key is not read, so this counts as an opening without a type, and "person" from
  // the first call keeps waiting.
  EXPECT_EQ(call("open_quicknote_window", R"({"initial_type": "note"})"), "null");
  EXPECT_EQ(call("quicknote_take_type", "{}"), R"("person")");
  EXPECT_EQ(call("quicknote_take_type", "{}"), R"("")");
  EXPECT_EQ(call("open_quicknote_window", R"({"initialType": 5})"),
            "error: invalid args `initialType` for command `open_quicknote_window`: invalid type: "
            "integer `5`, expected a string");
  EXPECT_EQ(call("quick_note", R"({"noteType": "person"})"),
            "error: invalid args `text` for command `quick_note`: command quick_note missing required key text");
  EXPECT_EQ(call("quick_note", R"({"text": "x", "noteType": false})"),
            "error: invalid args `noteType` for command `quick_note`: invalid type: boolean `false`, "
            "expected a string");
  // The arguments are valid here; the refusal comes from the blank text itself, so the test needs
  // no engine.
  EXPECT_EQ(call("quick_note", R"({"text": "   "})"), "error: Leere Notiz");
}

}  // namespace
}  // namespace korvane::app
