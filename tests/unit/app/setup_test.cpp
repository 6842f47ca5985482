/*
 * Runs the program's start with recording functions in place of the real services and checks the
 * order, the failures and the hand-over of files and links. The shell's own steps and the injected
 * starts write to one list, fx_.shell.calls, so a single comparison covers the order across both.
 * Windows and events appear only after run_posted, which plays the main thread. Separate tests
 * cover the exit that waits for startup work, a second launch, and the condition for starting the
 * speech server.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/lifecycle.hpp"
#include "runtime/llama.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;

// Tests change settings_ and run_off_main_thread_ before they call sources(), then read the
// shell's records.
class Setup : public ::testing::Test {
 protected:
  // The members are filled by position, so this order has to match SetupSources. It is not the
  // order of execution: the digest scheduler stands before the dream scheduler here but starts
  // after it.
  SetupSources sources() {
    return {[this] {
              ++loads_;
              return settings_;
            },
            [this] { return dir_.path() / "data"; },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start inbox watcher"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start digest scheduler"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start context agent"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start followup reminders"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start mcp http"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("record aha first seen"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start report scheduler"); },
            [this](core::AppHandle) { fx_.shell.calls.push_back("start dream scheduler"); },
            [this](core::AppHandle, const settings::Settings&) {
              fx_.shell.calls.push_back("autostart local search");
            },
            run_off_main_thread_,
            [this] { fx_.shell.calls.push_back("warm history"); }};
  }

  testing::ScopedTempDir dir_;
  testing::AppFixture fx_;
  settings::Settings settings_;
  // Counts loads of the settings; a start should need one, shared by all its steps.
  int loads_ = 0;
  // Copied when sources() is called, so it has to be set before. Left empty, the background steps
  // have already run when app_setup_with returns.
  std::function<void(core::AppHandle, std::function<void()>)> run_off_main_thread_;
};

TEST_F(Setup, RunsItsStepsInOrder) {
  const fs::path note = dir_.path() / "note.md";
  std::ofstream(note) << "x";
  fx_.shell.launch_arguments = {note.string()};
  ASSERT_TRUE(app_setup_with(fx_.handle, sources()));
  // Compared before run_posted, which would add the calls that build windows to the list.
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"menu", "tray", "warm history", "bind <Alt>n",
                                                       "bind <Alt>space", "bind <Alt>t", "listen deep links",
                                                       "start inbox watcher", "start dream scheduler",
                                                       "start digest scheduler",
                                                       "start context agent", "record aha first seen",
                                                       "start followup reminders",
                                                       "start report scheduler", "start mcp http",
                                                       "autostart local search"}));
  fx_.shell.run_posted();
  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 1u);
  // The launch argument is queued in canonical form, so links and relative parts are already
  // resolved.
  EXPECT_EQ(files[0].path, fs::canonical(note).string());
  EXPECT_TRUE(fx_.shell.has_window("main"));
  EXPECT_EQ(loads_, 1);
}

// The main thread does only what needs it; the page can talk while the servers start.
TEST_F(Setup, TheBackgroundWorkRunsOffTheMainThreadAfterItsSteps) {
  std::function<void()> held;
  // Keeps the work instead of running it, which makes the state between the two halves of the
  // start visible.
  run_off_main_thread_ = [&held](core::AppHandle, std::function<void()> work) { held = std::move(work); };
  ASSERT_TRUE(app_setup_with(fx_.handle, sources()));
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"menu", "tray", "warm history", "bind <Alt>n",
                                                       "bind <Alt>space", "bind <Alt>t", "listen deep links"}));
  ASSERT_TRUE(held);
  // Joining at once means the calls can be read below without a race.
  std::thread(held).join();
  EXPECT_EQ(fx_.shell.calls.back(), "autostart local search");
  // The 7 calls of the main thread from above plus 9 from the background work. The settings are
  // still loaded only once, so the background part uses those of the first half.
  EXPECT_EQ(fx_.shell.calls.size(), 16u);
  EXPECT_EQ(loads_, 1);
}

// The pause makes it likely that on_exit meets unfinished work. An exit that did not wait would
// return with `finished` still false, and the work would go on using objects this test is about to
// destroy.
TEST(StartupWork, TheExitWaitsForItBeforeItsStops) {
  SharedState state;
  std::promise<void> started;
  std::atomic<bool> finished = false;
  state.startup_work.run([&] {
    started.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  // Makes sure the work has begun; otherwise the exit could come first and have nothing to wait
  // for.
  started.get_future().wait();
  on_exit(state);
  EXPECT_TRUE(finished);
}

TEST_F(Setup, OnlyTheMenuAndTheTrayCanFailIt) {
  // The failure ends the start at once: the list stops at "menu", so no shortcut is bound and no
  // service started.
  fx_.shell.app_menu_failure = "no menu";
  Status failed = app_setup_with(fx_.handle, sources());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no menu");
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"menu"}));

  fx_.shell.calls.clear();
  // The menu's failure is not reset, yet this run gets past the menu: a failure set in the shell
  // holds for one call.
  fx_.shell.tray_failure = "no tray";
  failed = app_setup_with(fx_.handle, sources());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no tray");
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"menu", "tray"}));

  fx_.shell.calls.clear();
  // All three shortcuts are taken and the launch file does not exist, and the start still
  // succeeds.
  fx_.shell.taken_shortcuts = {"<Alt>n", "<Alt>space", "<Alt>t"};
  fx_.shell.launch_arguments = {"/no/such/file"};
  EXPECT_TRUE(app_setup_with(fx_.handle, sources()));
}

TEST_F(Setup, TheContextChipShortcutIsRegisteredWhenSwitchedOn) {
  settings_.context_chip_enabled = true;
  settings_.context_chip_shortcut = "ctrl+shift+k";
  ASSERT_TRUE(app_setup_with(fx_.handle, sources()));
  // Three fixed shortcuts plus the chip, which comes last. Its text "ctrl+shift+k" is bound with
  // the modifiers in the shell's order, Shift before Control.
  EXPECT_EQ(fx_.shell.shortcuts.size(), 4u);
  EXPECT_EQ(fx_.shell.shortcuts.back().first, "<Shift><Control>k");
  EXPECT_EQ(fx_.shell.tray->entries[3].id, "context_chip");
}

TEST_F(Setup, LinksOfTheLaunchAndLaterOnesAreHandled) {
  // This link is waiting before the start, the second one arrives through the listener as a JSON
  // array. In the query "+" stands for a blank, so "beim+Start" becomes "beim Start".
  fx_.shell.deep_links = {"korvane://ask?q=beim+Start"};
  ASSERT_TRUE(app_setup_with(fx_.handle, sources()));
  ASSERT_TRUE(fx_.shell.deep_link_listener);
  fx_.shell.deep_link_listener(R"(["korvane://ask?q=danach"])");
  // The links are handled in the background, so the test keeps running posted work until both
  // events are there.
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return fx_.shell.events.size() >= 2;
  }));
  std::vector<std::string> questions;
  for (const auto& event : fx_.shell.events) questions.push_back(event.payload.at("question"));
  // The two links may finish in either order, so the questions are sorted before they are
  // compared.
  std::sort(questions.begin(), questions.end());
  EXPECT_EQ(questions, (std::vector<std::string>{"beim Start", "danach"}));
  EXPECT_TRUE(fx_.shell.has_window("overlay"));
}

TEST_F(Setup, ASecondLaunchHandsOverItsArgumentsWithoutTheProgramPath) {
  std::ofstream(dir_.path() / "note.md") << "x";
  // The first argument is the program itself and is skipped. The relative names are resolved
  // against the folder given by the second launch, not the one this process runs in.
  on_second_instance(fx_.handle, {"/usr/bin/korvane", "note.md", "missing.md"}, dir_.path());
  fx_.shell.run_posted();
  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, fs::canonical(dir_.path() / "note.md").string());
  ASSERT_EQ(fx_.shell.events.size(), 2u);
  // The rejected argument comes back as it was typed, not as a full path.
  EXPECT_EQ(fx_.shell.events[1].payload, json::parse(R"([{"input": "missing.md", "reason": "Pfad existiert nicht"}])"));

  fx_.shell.calls.clear();
  fx_.shell.events.clear();
  // With the program path alone nothing is left to hand over, so no window is built or focused and
  // no event sent.
  on_second_instance(fx_.handle, {"/usr/bin/korvane"}, dir_.path());
  fx_.shell.run_posted();
  EXPECT_TRUE(fx_.shell.calls.empty());
  EXPECT_TRUE(fx_.shell.events.empty());
}

TEST(SpeechServerDue, WantsTheBundledProviderAndAllThreeFiles) {
  testing::ScopedTempDir dir;
  const fs::path llama = dir.path() / "llama";
  // The path comes from the runtime code, so the test follows it if the layout changes. Its
  // folders are created first, since a file stream does not create them.
  const fs::path program = runtime::llama_server_exe_path_in(dir.path());
  fs::create_directories(program.parent_path());
  fs::create_directories(llama / "models");
  const auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  touch(program);
  touch(llama / "models" / "voxtral-mini-3b.gguf");

  settings::Settings s;
  s.synthesis_provider = "bundled";
  EXPECT_FALSE(speech_server_due(s, dir.path()));  // the projector is missing
  touch(llama / "models" / "voxtral-mini-3b-mmproj.gguf");

  struct Row {
    const char* provider;
    bool due;
  };
  // Blanks around the name are ignored, but case is not: " bundled\t" is due and "Bundled" is not.
  // All three files exist here, so only the provider decides.
  for (const Row& row : {Row{"bundled", true}, Row{" bundled\t", true}, Row{"Bundled", false},
                         Row{"", false}, Row{"azure", false}}) {
    SCOPED_TRACE(row.provider);
    s.synthesis_provider = row.provider;
    EXPECT_EQ(speech_server_due(s, dir.path()), row.due);
  }
  s.synthesis_provider = "bundled";
  // The file has to go first, because a folder cannot be created under a name that is taken.
  fs::remove(program);
  fs::create_directory(program);  // a folder is no program
  EXPECT_FALSE(speech_server_due(s, dir.path()));
}

}  // namespace
}  // namespace korvane::app
