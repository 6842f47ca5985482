/*
 * Checks how the text printed by a calendar script becomes events, and how the two calendar
 * commands answer. The parser tests pass strings straight to the parsing functions. The
 * CalendarRunner tests replace osascript with small shell scripts and ask through the dispatcher,
 * so running the tool, decoding its output and writing the JSON are covered together. Where the
 * tool is absent or its output unusable, the commands answer "null" or "[]", not an error.
 */
#include "audio/calendar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "audio/meeting_commands.hpp"
#include "capture/context.hpp"
#include "platform/osascript.hpp"
#include "platform/tools.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;

// Flattens a result into one string. The brackets round each name show where a name begins and
// ends, so stray blanks, tabs or empty names would be seen.
std::string describe(const std::optional<ParsedCalendarLine>& parsed) {
  if (!parsed) return "dropped";
  std::string out = std::to_string(parsed->seconds) + "|" + parsed->event.title + "|" +
                    parsed->event.when + "|";
  for (const auto& name : parsed->event.participants) out += "[" + name + "]";
  return out;
}

TEST(CalendarLine, FieldsSecondsAndAttendees) {
  struct Row {
    const char* name;
    std::string line;
    std::string expected;
  };
  // A line is title, seconds, time text and attendees, split at TABs; only the first two are
  // required. The seconds must be a whole signed 64-bit number: -9223372036854775808 is still
  // taken, while 9223372036854775808 is one too many and drops the line. Attendees are split at
  // "||", and blank pieces are skipped.
  const Row rows[] = {
      {"all four fields", "Planung\t3600\t16.12.26 10:00:00\tAnna||Ben||",
       "3600|Planung|16.12.26 10:00:00|[Anna][Ben]"},
      {"no attendees", "Planung\t60\tMi 10:00\t", "60|Planung|Mi 10:00|"},
      {"title and seconds only", "Planung\t5", "5|Planung||"},
      {"blanks around fields", "  Planung \t 42 \t  Mi \t Anna ", "42|Planung|Mi|[Anna]"},
      {"a plus sign", "A\t+60\tx\t", "60|A|x|"},
      {"a minus sign", "A\t-30\tx\t", "-30|A|x|"},
      {"the smallest number", "A\t-9223372036854775808", "-9223372036854775808|A||"},
      {"past the range", "A\t9223372036854775808", "dropped"},
      {"a fraction", "A\t12.5\tx\t", "dropped"},
      {"an exponent", "A\t1e3\tx\t", "dropped"},
      {"a lone minus", "A\t-\tx\t", "dropped"},
      {"two signs", "A\t+-1", "dropped"},
      {"empty seconds", "A\t\tx\t", "dropped"},
      {"no seconds field", "A", "dropped"},
      {"no title: a TAB-led line", "\t60\tx\tAnna||", "dropped"},
      {"empty and blank attendee pieces", "A\t1\tx\tAlice||  ||||Bob||", "1|A|x|[Alice][Bob]"},
      {"the fourth field keeps its tabs", "A\t1\tx\tAn\tna||Ben", "1|A|x|[An\tna][Ben]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(parse_calendar_line(row.line)), row.expected);
  }
}

TEST(CalendarLine, TwentyEventsGiveTheFifteenEarliestInAStableOrder) {
  std::string output;
  // Listed latest first, two pairs sharing their start; CRLF and a blank line between.
  for (int i = 19; i >= 0; --i) {
    // Integer division puts neighbours on the same start: E19 and E18 both get 900, E1 and E0 both
    // get 0.
    const int seconds = (i / 2) * 100;
    output += "E" + std::to_string(i) + "\t" + std::to_string(seconds) + "\twhen\tP" +
              std::to_string(i) + "||\r\n";
    // Adds an empty line and one whose seconds field is "zeile"; both must vanish without
    // disturbing the lines around them.
    if (i == 10) output += "\r\n kaputt\tzeile\n";
  }
  const auto events = upcoming_events_from_output(output);
  ASSERT_EQ(events.size(), 15u);
  std::vector<std::string> titles;
  for (const auto& event : events) titles.push_back(event.title);
  // Within a pair the higher number was listed first and stays first, which shows that the sort is
  // stable. The cut at fifteen falls inside the pair at 700: E15 is kept and E14, listed after it,
  // is left out.
  EXPECT_EQ(titles, (std::vector<std::string>{"E1", "E0", "E3", "E2", "E5", "E4", "E7", "E6", "E9",
                                              "E8", "E11", "E10", "E13", "E12", "E15"}));
  EXPECT_EQ(events.front().participants, std::vector<std::string>{"P1"});
  EXPECT_EQ(to_json(events.front()).dump(), R"({"title":"E1","when":"when","participants":["P1"]})");
}

TEST(CalendarLine, TheCurrentEventIsTheFirstNonBlankLine) {
  struct Row {
    const char* name;
    std::string output;
    std::string expected;
  };
  // This format has only a title and the attendees. A TAB-led line still gives an event here,
  // whereas parse_calendar_line drops one.
  const Row rows[] = {
      {"title and attendees", "Planung\tAnna||Ben||\n", R"({"title":"Planung","participants":["Anna","Ben"]})"},
      {"later lines are not looked at", "\r\n  \nErstes\t\r\nZweites\tCarl||\n",
       R"({"title":"Erstes","participants":[]})"},
      {"no tab", "Nur Titel", R"({"title":"Nur Titel","participants":[]})"},
      {"a TAB-led line: the attendee text becomes the title", "\tAnna||Ben||\n",
       R"({"title":"Anna||Ben||","participants":[]})"},
      {"nothing", "\n \r\n", "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto event = current_event_from_output(row.output);
    EXPECT_EQ(event ? to_json(*event).dump() : "null", row.expected);
  }
}

// A stand-in script runner: a shell script that ignores its arguments.
class CalendarRunner : public ::testing::Test {
 protected:
  fs::path stand_in(const std::string& body) {
    // The counter gives each script its own name, so one test can write several.
    const fs::path path = temp_.path() / ("osascript-" + std::to_string(++count_));
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it can be run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string upcoming_answer() {
    return korvane::testing::page_answer(dispatcher_, app_, "upcoming_calendar_events");
  }
  std::string current_answer() {
    return korvane::testing::page_answer(dispatcher_, app_, "current_calendar_event");
  }

  korvane::testing::ScopedTempDir temp_;
  int count_ = 0;
  korvane::testing::AppFixture app_;
  core::Dispatcher dispatcher_{{&meeting_commands()}};
};

TEST_F(CalendarRunner, WithoutTheRunnerBothAnswerEmpty) {
  // With no path for the tool the commands have nothing to run, and each gives its own empty
  // answer.
  platform::ScopedToolOverride none(platform::Tool::Osascript, std::nullopt);
  EXPECT_EQ(current_answer(), "null");
  EXPECT_EQ(upcoming_answer(), "[]");
}

TEST_F(CalendarRunner, ANonZeroExitIsParsedAndBrokenOutputIsEmpty) {
  {
    // The script lists the later event first and exits with 1. Its output is used all the same,
    // and sorting by seconds puts 60 before 120.
    platform::ScopedToolOverride tool(
        platform::Tool::Osascript,
        stand_in("printf 'Planung\\t120\\tMi 10:00\\tAnna||\\nFrüh\\t60\\tMi 9:00\\t\\n'; exit 1"));
    EXPECT_EQ(upcoming_answer(),
              R"([{"title":"Früh","when":"Mi 9:00","participants":[]},)"
              R"({"title":"Planung","when":"Mi 10:00","participants":["Anna"]}])");
    EXPECT_EQ(current_answer(), R"({"title":"Planung","participants":["120\tMi 10:00\tAnna"]})")
        << "the current event's attendee text is everything after the first TAB";
  }
  {
    // The shell's printf turns \377 into the byte FF, which is not valid in UTF-8. The whole
    // output is given up, not just the damaged name.
    platform::ScopedToolOverride tool(platform::Tool::Osascript,
                                      stand_in("printf 'Planung\\tAnna\\377||\\n'"));
    EXPECT_EQ(current_answer(), "null");
    EXPECT_EQ(upcoming_answer(), "[]");
  }
}

TEST_F(CalendarRunner, AScriptPastItsLimitIsKilledAndGivesNothing) {
  const fs::path pid_file = temp_.path() / "pid";
  platform::Command command = capture::osascript_command("ignored");
  // The shell writes its own process id and then becomes sleep through exec, which keeps that id.
  // The file therefore names the very process that has to be killed. The event line printed before
  // the limit must not be returned.
  command.program = stand_in("echo $$ > '" + pid_file.string() + "'; printf 'Planung\\t1\\n'; exec sleep 60").string();
  command.in = platform::Stdio::Null;
  auto result = platform::run_osascript(command, std::chrono::milliseconds(300),
                                        platform::OsascriptExit::AnyCode);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::kOsascriptTimeoutText);
  const std::string pid = korvane::testing::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // A killed child keeps its /proc entry until its parent has waited for it, so a missing entry
  // proves both steps. The id is cut at the line break that echo added.
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "killed and reaped";
}

}  // namespace
}  // namespace korvane::audio
