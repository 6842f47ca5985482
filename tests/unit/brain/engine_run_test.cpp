#include "brain/engine_run.hpp"

#include <map>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/os.hpp"
#include "platform/run_tree.hpp"
#include "support/fixtures.hpp"

namespace korvane::brain {
namespace {

using korvane::testing::ScopedTempDir;
namespace fs = std::filesystem;

// U+FFFD, the replacement character, as its three UTF-8 bytes: what an undecodable input byte is
// expected to turn into.
const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Both parse functions get the same input: one is expected to return the bare error text, the
// other the same text behind a prefix. The exit status shows up just in the rows where both
// streams are blank, because there is nothing else left to report.
TEST(ParseEngineOutput, OneJsonValueOrTheCutErrorText) {
  struct Row {
    const char* name;
    std::string out;
    std::string err;
    std::optional<json> value;   // none: an error
    std::string error;           // parse_engine_output's error text
  };
  // 133 times 3 characters is 399, plus the x makes 400. Each umlaut takes two bytes, so the text
  // is 799 bytes long and a cut that counted bytes would stop at the wrong place.
  const std::string long_umlauts = repeat("äöü", 133) + "x";  // 400 characters
  // The order of sources behind the expected errors: standard output if it holds more than white
  // space, then standard error, then how the engine ended. In these rows one invalid byte gives
  // one replacement character, so \xFF\xFE becomes two, while \xC3 before a parenthesis becomes
  // one and the parenthesis survives.
  const Row rows[] = {
      {"object with blanks around it", " \n {\"pages\": [1, 2]}\n\t", "ignored", json{{"pages", {1, 2}}}, ""},
      {"null is a value", "null", "", json(nullptr), ""},
      {"a string value", "\"text\"", "", json("text"), ""},
      {"white space of Unicode around", "\u2003[true]\u00a0", "", json::array({true}), ""},
      {"two values are not one", "{\"a\":1}\n{\"b\":2}\n", "err", std::nullopt, "{\"a\":1}\n{\"b\":2}"},
      {"garbage after a value", "[1] trailing", "", std::nullopt, "[1] trailing"},
      {"plain text", "  Seite nicht gefunden  ", "", std::nullopt, "Seite nicht gefunden"},
      {"empty output and error: how the engine ended", "", "", std::nullopt,
       "Engine ohne Ausgabe beendet (Exit-Code 1)"},
      {"blank output and error", " \n", "\t ", std::nullopt, "Engine ohne Ausgabe beendet (Exit-Code 1)"},
      {"blank output: standard error instead", " \n\t", "  Traceback: boom \n", std::nullopt, "Traceback: boom"},
      {"invalid UTF-8, not JSON", "bad \xFF\xFE bytes", "", std::nullopt, "bad " + kFffd + kFffd + " bytes"},
      {"invalid UTF-8 on standard error", "", "\xC3(", std::nullopt, kFffd + "("},
      {"invalid UTF-8 inside a JSON string is no error", "\"a\xFF\"", "", json("a" + kFffd), ""},
      {"400 characters are cut after the 300th", long_umlauts, "", std::nullopt, repeat("äöü", 100)},
      {"a byte-order mark is not white space", "\xEF\xBB\xBF{}", "", std::nullopt, "\xEF\xBB\xBF{}"},
  };
  platform::ExitStatus exit_one;
  exit_one.code = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parse_engine_output(row.out, row.err, exit_one);
    const auto answer = parse_engine_answer(row.out, row.err, exit_one);
    if (row.value) {
      // ASSERT rather than EXPECT, since the next line dereferences the result and an error holds
      // no value.
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(*parsed, *row.value);
      ASSERT_TRUE(answer.ok());
      EXPECT_EQ(*answer, *row.value);
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), row.error);
    EXPECT_LE(utf8::char_count(parsed.error()), kEngineErrorChars);
    ASSERT_FALSE(answer.ok());
    // The prefix is 21 characters long, so for the 400-character row the message keeps 279
    // characters of the engine's text: the error is first cut to 300 and then cut again with the
    // prefix in front.
    EXPECT_EQ(answer.error(), utf8::cut_chars("Unerwartete Antwort: " + row.error, kEngineErrorChars))
        << "the prefix counts towards the 300 characters";
  }
}

TEST(ParseEngineOutput, ASilentFailureSaysHowTheEngineEnded) {
  struct Row {
    std::optional<int> code, signal;
    const char* text;
  };
  // Exit code 0 without output still gets a failure text, because the caller expected a value.
  // With neither code nor signal the parenthesis is left out instead of showing a number nobody
  // reported.
  const Row rows[] = {
      {0, std::nullopt, "Engine ohne Ausgabe beendet (Exit-Code 0)"},
      {3, std::nullopt, "Engine ohne Ausgabe beendet (Exit-Code 3)"},
      {std::nullopt, 9, "Engine ohne Ausgabe beendet (Signal 9)"},
      {std::nullopt, std::nullopt, "Engine ohne Ausgabe beendet"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    platform::ExitStatus status;
    status.code = row.code;
    status.signal = row.signal;
    // The text is checked directly and by way of the parser with two empty streams, so the two
    // cannot drift apart.
    EXPECT_EQ(silent_engine_failure(status), row.text);
    EXPECT_EQ(parse_engine_output("", "", status).error(), row.text);
  }
}

// Builds an environment lookup that knows three variables. PATH is passed through from the real
// environment, or is empty if it is unset there; any other name reads as not set, so settings on
// the developer's machine cannot reach the test through this lookup.
platform::EnvLookup engine_env(const fs::path& interpreter) {
  std::map<std::string, std::string> vars = {{"VAVAZI_ZIRA_PYTHON", interpreter.string()},
                                             {"VAVAZI_ZIRA_SCRIPT", korvane::testing::engine_script().string()},
                                             {"PATH", platform::env_text("PATH").value_or("")}};
  // The map is captured by value because the returned function outlives this call; a reference
  // would dangle.
  return [vars](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Two profiles that can be told apart by their address. The default is "local", so a test that
// asks for "team" and sees the team address proves that the requested profile was used. The blanks
// around the team token are deliberate: the engine is expected to receive it without them.
settings::Settings two_brains() {
  settings::Settings s;
  s.gbrain_profiles = {settings::GbrainProfile{"local", "Lokal", "stdio:/opt/gbrain serve", "", "", "", "", "", "", false},
                       settings::GbrainProfile{"team", "Team", "https://team.example/mcp", " team-token ", "", "", "", "", "", false}};
  s.default_gbrain = "local";
  s.claude_timeout = 0;
  return s;
}

TEST(SpawnEngine, RunsTheEngineForTheProfile) {
  ScopedTempDir dir;
  const fs::path record = dir.path() / "record.json";
  // Steps are separated by semicolons, with a colon between a step and its argument. The colon
  // inside the JSON is therefore written \x3a, and the parsed value further down shows it arriving
  // as a plain colon.
  EngineLocation where;
  where.env = engine_env(korvane::testing::stand_in_interpreter(
      dir.path(), "python", "read-stdin;stdout:{\"pages\"\\x3a [\"a\"]}\\n;exit:3", record));

  auto child = spawn_engine_with(two_brains(), "team", {"--list-pages", "query with blanks"}, where);
  ASSERT_TRUE(child.ok()) << child.error();
  // The record file is read after this call, when both streams and the exit status have been
  // collected, so the engine has finished with it.
  const platform::RunOutput output = child->communicate();
  EXPECT_EQ(output.status.code, 3);
  auto value = parse_engine_output(output.out, output.err, output.status);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, (json{{"pages", {"a"}}})) << "the exit code plays no part";

  auto recorded = parse_json(korvane::testing::read_file(record));
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  const json& r = *recorded;
  // The argument with blanks must stay one argument, which shows that the command line is not put
  // together and split again by a shell.
  EXPECT_EQ(r["argv"], json::array({"--list-pages", "query with blanks"}));
  EXPECT_EQ(r["script"], korvane::testing::engine_script().string());
  // The engine runs in the folder of its script, not in the folder the test was started from.
  EXPECT_EQ(fs::path(r["cwd"].get<std::string>()), korvane::testing::engine_script().parent_path());
  EXPECT_EQ(r["stdin"], "") << "standard input is the null device";
  EXPECT_EQ(r["env"]["GBRAIN_URL"], "https://team.example/mcp");
  EXPECT_EQ(r["env"]["GBRAIN_TOKEN"], "team-token");
  EXPECT_EQ(r["env"]["PYTHONUTF8"], "1");
  // A process id equal to the group id means that the engine leads a process group of its own, so
  // a signal to that group reaches the engine and its children without hitting the test.
  EXPECT_EQ(r["pgid"], r["pid"]);
}

// The path of the interpreter leads nowhere, so the start itself fails. The message names the
// program by its file name, python3, and adds the system's text for error 2, without the folder.
TEST(SpawnEngine, AStartFailureIsReportedInItsOwnWords) {
  EngineLocation where;
  where.env = engine_env("/nonexistent/korvane/python3");
  auto child = spawn_engine_with(two_brains(), "local", {"--brain-stats"}, where);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "python3 konnte nicht gestartet werden: No such file or directory (os error 2)");
}

// The one road every engine run takes: the base command, then the run's own input, streams and
// pairs; a failed start in the run's own words.
TEST(StartEngine, TheRunsInputAndPairsGoOnTopOfTheBaseCommand) {
  ScopedTempDir dir;
  const fs::path record = dir.path() / "record.json";
  EngineStart start;
  start.args = {"--push-text"};
  // PYTHONUTF8 is chosen because the base command sets it to 1, as the spawn test above shows.
  // Seeing 0 in the record proves the order in which the two sets of variables are applied.
  start.env = {{"PYTHONUTF8", "0"}, {"GBRAIN_URL", "https://one.example/mcp"}};
  // The pipe is what carries the text given to run_engine; the spawn test, which asks for none,
  // sees an empty standard input.
  start.in = platform::Stdio::Pipe;
  start.err = platform::Stdio::Null;
  start.where.env = engine_env(korvane::testing::stand_in_interpreter(
      dir.path(), "python", "read-stdin;stdout:gespeichert;exit:0", record));

  auto ran = run_engine(start, "Notiz äöü\n");
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(ran->status.success());
  EXPECT_EQ(ran->out, "gespeichert");
  EXPECT_EQ(ran->err, "") << "standard error is the null device";
  const json r = parse_json(korvane::testing::read_file(record)).value();
  EXPECT_EQ(r["argv"], json::array({"--push-text"}));
  EXPECT_EQ(r["stdin"], "Notiz äöü\n");
  EXPECT_EQ(r["env"]["PYTHONUTF8"], "0") << "the run's pair wins over the base variable";
  EXPECT_EQ(r["env"]["GBRAIN_URL"], "https://one.example/mcp");
  EXPECT_EQ(r["env"]["KORVANE_BUNDLE_ID"], kBundleId);
  EXPECT_TRUE(r["env"].contains(platform::kRunMarkVariable)) << "every engine run is tracked";

  const struct {
    const char* name;
    std::string start_error;
    std::string error;
  } rows[] = {
      {"without a text of its own", "", "No such file or directory (os error 2)"},
      {"with one", "Engine-Start fehlgeschlagen: ",
       "Engine-Start fehlgeschlagen: No such file or directory (os error 2)"},
  };
  // The same failed start with and without a start_error: the text is put in front of the system's
  // message as it stands, so its own colon and blank have to be part of it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EngineStart missing;
    missing.start_error = row.start_error;
    missing.where.env = engine_env("/nonexistent/korvane/python3");
    // The input "x" has no reader here. The expected error is still the failed start, not a failed
    // write.
    const auto failed = run_engine(missing, "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), row.error);
  }
}

}  // namespace
}  // namespace korvane::brain
