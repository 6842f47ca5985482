/*
 * Checks how the app's windows are described, opened and closed. The first tests call pure
 * functions: setting to language, label and language to window spec, label to close behaviour. The
 * OpenWindowTest cases go through a fake shell that logs each call. An opener posts its work,
 * run_posted carries it out, and then a window is either built or, if one with that label exists,
 * brought back as it is. The last cases reach the same openers through the command dispatcher.
 */
#include "app/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands.hpp"
#include "settings/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

// The setting is compared exactly, with no trimming, case folding or region handling, so "EN",
// "en-US" and "en " all end up as German, as do "system" and an empty setting.
TEST(UiLanguage, OnlyTheExactFourCodesLeaveGerman) {
  struct Row {
    const char* setting;
    const char* expected;
  };
  const Row rows[] = {{"en", "en"}, {"fr", "fr"}, {"it", "it"}, {"es", "es"},  {"de", "de"},
                      {"system", "de"}, {"EN", "de"}, {"en-US", "de"}, {"", "de"}, {"en ", "de"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    EXPECT_EQ(ui_language_of(row.setting), row.expected);
  }
}

TEST(WindowSpec, EachLabelHasItsPageSizesAndFrame) {
  const auto config = config::create_generated_context().value();
  struct Row {
    const char* label;
    const char* page;
    const char* title_de;
    int width, height;
    // Empty optionals mean that the window has no minimum size. In the table below only "context"
    // is like that.
    std::optional<int> min_width, min_height;
    bool decorated, on_top, centered;
  };
  const Row rows[] = {
      {"main", "index.html", "Korvane", 960, 820, 640, 560, true, false, false},
      {"quicknote", "quicknote", "Schnellnotiz", 440, 320, 320, 220, true, true, true},
      {"overlay", "overlay", "Korvane", 680, 480, 480, 300, false, true, true},
      {"context", "context", "Kontext-Chip", 560, 540, std::nullopt, std::nullopt, false, true, true},
      {"meeting", "meeting", "Termin begleiten", 560, 720, 420, 480, true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The spec is computed without a shell, so sizes and frame can be checked without building a
    // window.
    const auto spec = window_spec(row.label, "de", config);
    EXPECT_EQ(spec.label, row.label);
    EXPECT_EQ(spec.page, row.page);
    EXPECT_EQ(spec.title, row.title_de);
    EXPECT_EQ(spec.width, row.width);
    EXPECT_EQ(spec.height, row.height);
    EXPECT_EQ(spec.min_width, row.min_width);
    EXPECT_EQ(spec.min_height, row.min_height);
    EXPECT_EQ(spec.decorated, row.decorated);
    EXPECT_EQ(spec.always_on_top, row.on_top);
    EXPECT_EQ(spec.centered, row.centered);
  }
}

TEST(WindowSpec, LocalizedTitlesFollowTheLanguage) {
  const auto config = config::create_generated_context().value();
  struct Row {
    const char* label;
    const char* language;
    const char* title;
  };
  // The "overlay" and "main" rows keep the same title in any language tried here; the other three
  // windows are translated.
  const Row rows[] = {
      {"quicknote", "es", "Nota rápida"},       {"quicknote", "en", "Quick note"},
      {"context", "fr", "Puce de contexte"},    {"context", "it", "Chip di contesto"},
      {"meeting", "es", "Asistente de reunión"}, {"meeting", "en", "Meeting companion"},
      {"overlay", "en", "Korvane"},             {"main", "fr", "Korvane"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " " + row.language);
    EXPECT_EQ(window_spec(row.label, row.language, config).title, row.title);
  }
}

// For "main" and "meeting" a close request hides the window. It still exists afterwards, so the
// next opening takes the path for existing windows, which shows and unminimizes it.
TEST(CloseRequest, MainAndMeetingOnlyHide) {
  EXPECT_TRUE(hides_on_close("main"));
  EXPECT_TRUE(hides_on_close("meeting"));
  EXPECT_FALSE(hides_on_close("quicknote"));
  EXPECT_FALSE(hides_on_close("overlay"));
  EXPECT_FALSE(hides_on_close("context"));
}

class OpenWindowTest : public ::testing::Test {
 protected:
  korvane::testing::AppFixture app;
};

TEST_F(OpenWindowTest, WorkHappensOnTheMainLoopOnly) {
  show_main_window(app.handle);
  // Nothing may touch the shell before the queue runs; the opener has only posted one task, which
  // the next line counts.
  EXPECT_TRUE(app.shell.calls.empty());
  EXPECT_EQ(app.shell.run_posted(), 1);
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"build main", "focus main"}));
}

// The window keeps its old spec when it is opened again. Only the labels "main" and "meeting" are
// also unminimized, between show and focus.
TEST_F(OpenWindowTest, AnExistingWindowIsShownAndFocusedNotRebuilt) {
  struct Row {
    const char* label;
    void (*open)(core::AppHandle);
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"main", core::show_main_window, {"show main", "unminimize main", "focus main"}},
      {"meeting", open_meeting_window, {"show meeting", "unminimize meeting", "focus meeting"}},
      {"quicknote", show_quicknote_window, {"show quicknote", "focus quicknote"}},
      {"overlay", show_overlay_window, {"show overlay", "focus overlay"}},
      {"context", show_context_window, {"show context", "focus context"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A title and a width that window_spec would not give make a rebuild visible: they would be
    // overwritten.
    platform::WindowSpec old_spec;
    old_spec.label = row.label;
    old_spec.title = "old title";
    old_spec.width = 123;
    ASSERT_TRUE(app.shell.build_window(old_spec).ok());
    // The window starts hidden, so the later check of visible proves that the opener showed it.
    app.shell.windows[row.label].visible = false;
    // Building the window was logged too, so the log is emptied to leave only the opener's own
    // calls.
    app.shell.calls.clear();

    row.open(app.handle);
    app.shell.run_posted();
    EXPECT_EQ(app.shell.calls, row.expected);
    EXPECT_TRUE(app.shell.windows[row.label].visible);
    EXPECT_EQ(app.shell.windows[row.label].spec.title, "old title");
    EXPECT_EQ(app.shell.windows[row.label].spec.width, 123);
  }
}

// Three windows are built in the order of the calls, but a "focus" entry follows only the build of
// "main". An existing window, by contrast, is focused whatever its label.
TEST_F(OpenWindowTest, OnlyANewMainWindowIsAskedForTheFocus) {
  show_overlay_window(app.handle);
  open_meeting_window(app.handle);
  show_main_window(app.handle);
  app.shell.run_posted();
  EXPECT_EQ(app.shell.calls,
            (std::vector<std::string>{"build overlay", "build meeting", "build main", "focus main"}));
  EXPECT_EQ(app.shell.windows["overlay"].spec.page, "overlay");
  EXPECT_FALSE(app.shell.windows["overlay"].spec.decorated);
}

TEST_F(OpenWindowTest, ABuildErrorIsDropped) {
  // The attempt is logged as "build main", yet no focus call follows and no window is registered.
  // The error does not reach the caller, because the opener returned before the task ran.
  app.shell.fail_next_build("no display");
  show_main_window(app.handle);
  app.shell.run_posted();
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"build main"}));
  EXPECT_FALSE(app.shell.has_window("main"));
}

// The title comes from the language in the settings file at the time of opening, passed through
// ui_language_of, so "EN" gives a German title.
TEST_F(OpenWindowTest, NewWindowsAreTitledInTheStoredLanguage) {
  struct Row {
    const char* language;
    void (*open)(core::AppHandle);
    const char* label;
    const char* title;
  };
  const Row rows[] = {
      {"en", show_quicknote_window, "quicknote", "Quick note"},
      {"es", open_meeting_window, "meeting", "Asistente de reunión"},
      {"fr", show_context_window, "context", "Puce de contexte"},
      {"EN", show_quicknote_window, "quicknote", "Schnellnotiz"},
      {"system", open_meeting_window, "meeting", "Termin begleiten"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    auto stored = settings::load_settings();
    stored.language = row.language;
    ASSERT_TRUE(settings::write_settings_file(stored).ok());
    // Labels repeat in the table. Without this, the fourth row would find the quicknote window of
    // the first and keep its English title.
    app.shell.windows.erase(row.label);

    row.open(app.handle);
    app.shell.run_posted();
    EXPECT_EQ(app.shell.windows[row.label].spec.title, row.title);
    EXPECT_EQ(ui_language(), ui_language_of(row.language));
  }
  std::error_code ec;
  // Removes the file written by the last row, so its language does not carry over to whatever
  // reads the settings next. The error code keeps a failed removal from throwing.
  std::filesystem::remove(settings::settings_file_path(), ec);
}

TEST_F(OpenWindowTest, WindowCommandsAnswerNull) {
  core::Dispatcher dispatcher({&app_commands()});
  for (const char* name : {"show_main_window", "open_meeting_window", "quit_app"}) {
    SCOPED_TRACE(name);
    auto answer = dispatcher.dispatch(app.handle, core::Call{name, json::object(), "main"});
    // Two things are checked: that the dispatcher knows the command at all, and that the command
    // succeeded.
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), json(nullptr));
  }
  // The commands answer first; the windows exist only after the posted tasks have run.
  app.shell.run_posted();
  EXPECT_TRUE(app.shell.has_window("main"));
  EXPECT_TRUE(app.shell.has_window("meeting"));
  EXPECT_EQ(app.shell.exit_code, 0);
}

TEST_F(OpenWindowTest, OpenContextWindowAnswersBeforeTheWindowExists) {
  core::Dispatcher dispatcher({&app_commands()});
  auto answer =
      dispatcher.dispatch(app.handle, core::Call{"open_context_window", json::object(), "main"});
  ASSERT_TRUE(answer && answer->ok());
  // The answer must not depend on the window, which at this point cannot exist because nothing has
  // run the queue.
  EXPECT_FALSE(app.shell.has_window("context"));
  // The flow runs on a thread of its own and ends by posting the opening to the main loop.
  const auto deadline = std::chrono::steady_clock::now() + korvane::testing::kWaitLimit;
  // The queue must be run again and again, as the other thread may post at any moment. The
  // deadline turns a missing post into a failed check instead of an endless loop.
  while (!app.shell.has_window("context") && std::chrono::steady_clock::now() < deadline) {
    app.shell.run_posted();
    std::this_thread::yield();
  }
  ASSERT_TRUE(app.shell.has_window("context"));
  EXPECT_EQ(app.shell.windows["context"].spec.page, "context");
}

}  // namespace
}  // namespace korvane::app
