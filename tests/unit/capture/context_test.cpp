/*
 * Follows the topic of the frontmost window from a scripting program's output into a slot that
 * holds one topic, and out again. The parsing is checked on plain text first. The CaptureTopic
 * tests then put a small shell script in the scripting program's place, so a capture runs a
 * process without asking the desktop. They start with an old topic in the slot, which makes an
 * empty slot afterwards proof that the capture cleared it. Taking the topic empties the slot, so
 * each capture can be taken once.
 */
#include "capture/context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/windows.hpp"
#include "capture/commands.hpp"
#include "core/dispatcher.hpp"
#include "platform/tools.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A shell script standing in for the scripting program.
fs::path stand_in(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  // The temporary stream closes at the end of this statement. The script must be closed before it
  // is run, because Linux refuses to execute a file that is open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(TopicFromOutput, NameAndTitleFormTheTopic) {
  struct Row {
    const char* name;
    std::string output;
    std::optional<std::string> expected;
  };
  // Only the first line feed separates: what comes before it is the name and the rest is the
  // title, so "zsh\nmore" stays one title. Both are trimmed, the no-break space U+00A0 included.
  // The program's own name must match whole, in any letter case, to give no topic.
  const Row rows[] = {
      {"name and title", "Mail\nPosteingang\n", "Mail \u2014 Posteingang"},
      {"no window", "Finder\n\n", "Finder"},
      {"no line feed at all", "Finder", "Finder"},
      {"both trimmed", "  Safari \t\n  Startseite \u00a0\n", "Safari \u2014 Startseite"},
      {"title keeps inner line feeds", "Terminal\nzsh\nmore\n", "Terminal \u2014 zsh\nmore"},
      {"program itself in front", "Korvane\nEinstellungen\n", std::nullopt},
      {"own name in any case", "KORVANE\n\n", std::nullopt},
      {"longer name is another program", "Korvane Helper\nx\n", "Korvane Helper \u2014 x"},
      {"empty name", "\nFenster\n", std::nullopt},
      {"blank output", "  \n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(topic_from_output(row.output), row.expected);
  }
}

// The slot after a capture, from a stale topic that each capture must overwrite.
class CaptureTopic : public ::testing::Test {
 protected:
  void SetUp() override { fx_.state.capture.context_topic.topic = "Alt \u2014 alt"; }
  testing::ScopedTempDir dir_;
  testing::AppFixture fx_;
};

TEST_F(CaptureTopic, EachCaptureReplacesTheSlot) {
  struct Row {
    const char* name;
    std::optional<std::string> body;  ///< none: no scripting program
    std::optional<std::string> expected;
  };
  // The stand-in answers only the topic script, as System Events would.
  const std::string answers =
      "[ \"$1\" = -e ] || exit 2\n"
      "case \"$2\" in *'first application process whose frontmost is true'*) ;; *) exit 3;; esac\n";
  // Other arguments than the expected ones make the script exit with 2 or 3 before it prints, so
  // the rows that expect a topic also check how the program is called.
  const Row rows[] = {
      {"frontmost window", answers + "printf 'Mail\\nPosteingang\\n'", "Mail \u2014 Posteingang"},
      {"application without windows", answers + "printf 'Finder\\n\\n'", "Finder"},
      {"program itself in front", answers + "printf 'korvane\\nKontext-Chip\\n'", std::nullopt},
      {"permission refused", answers + "exit 1", std::nullopt},
      {"no scripting program", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before has replaced the slot; without the old topic a row that expects none could
    // pass on a slot that was already empty.
    fx_.state.capture.context_topic.topic = "Alt \u2014 alt";
    std::optional<fs::path> program;
    if (row.body) program = stand_in(dir_.path(), "osascript", *row.body);
    // Lives for one row only. An empty `program` stands for a machine without the tool.
    platform::ScopedToolOverride tool(platform::Tool::Osascript, program);
    capture_context_topic(fx_.handle);
    EXPECT_EQ(fx_.state.capture.context_topic.topic, row.expected);
  }
}

TEST_F(CaptureTopic, TakingEmptiesTheSlot) {
  core::Dispatcher dispatcher({&capture_commands()});
  const core::Call call{"context_take_topic", json::object(), "context"};
  // The second call finds the slot empty and answers with an empty string rather than null or an
  // error.
  for (const char* expected : {"Alt \u2014 alt", ""}) {
    SCOPED_TRACE(expected);
    auto answer = dispatcher.dispatch(fx_.handle, call);
    // Two levels can fail: the dispatcher may give no answer, and the command's own result may be
    // an error.
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), json(expected));
  }
  EXPECT_FALSE(fx_.state.capture.context_topic.topic.has_value());
}

TEST_F(CaptureTopic, OpeningTheChipCapturesBeforeTheWindowShows) {
  platform::ScopedToolOverride tool(
      platform::Tool::Osascript,
      stand_in(dir_.path(), "osascript", "printf 'Mail\\nPosteingang\\n'"));
  app::open_context_window(fx_.handle);
  // The window is created by work posted to the shell, so the test has to keep running that queue
  // until it appears.
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return fx_.shell.has_window("context");
  }));
  // Taken without further waiting: the topic must already be there at the moment the window
  // exists.
  EXPECT_EQ(take_context_topic(fx_.state.capture.context_topic), "Mail \u2014 Posteingang");
}

}  // namespace
}  // namespace korvane::capture
