/*
 * Drives the screenshot capture with a shell script in place of the real grabber and checks what
 * reaches the file queue, the windows and the notifications. The script writes down the target
 * path it was handed, which is how a test learns where the image should be. screenshot_thread does
 * the capture and posts its window work, so run_posted has to follow before calls and events are
 * checked. An image that was queued stays on disk, and the tests remove it themselves.
 */
#include "app/screenshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands.hpp"
#include "platform/date.hpp"
#include "platform/tools.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;

// A stand-in region grabber: notes the target it was given, then runs `body`.
class Screenshot : public ::testing::Test {
 protected:
  // The stream is a temporary and closes at the end of its statement; Linux refuses to execute a
  // file that is still open for writing. A second call overwrites the script and replaces the
  // override.
  void grabber(const std::string& body) {
    const fs::path script = dir_.path() / "import";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << target_note().string() << "'\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    tool_.emplace(platform::Tool::Import, script);
  }
  fs::path target_note() const { return dir_.path() / "target"; }
  // Valid only after a capture has run. The script prints the path without a line end, so the
  // whole content is the path.
  fs::path target() const { return testing::read_file(target_note()); }

  testing::ScopedTempDir dir_;
  testing::AppFixture fx_;
  // Declared last and so destroyed first: the override ends before the folder holding the script
  // goes away.
  std::optional<platform::ScopedToolOverride> tool_;
};

TEST_F(Screenshot, AWrittenImageIsQueuedAfterTheWaitingFiles) {
  grabber("printf 'PNG' > \"$1\"");
  // A file already waiting keeps its place at the front; the image is appended behind it.
  fx_.state.capture.startup_files.append({"/waiting"});
  screenshot_thread(fx_.handle);
  fx_.shell.run_posted();

  const fs::path image = target();
  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "/waiting");
  EXPECT_EQ(files[1].path, image.string());
  EXPECT_EQ(testing::read_file(image), "PNG");
  EXPECT_EQ(image.filename().string().rfind("Screenshot ", 0), 0u);
  EXPECT_EQ(image.extension(), ".png");
  // The image's folder is open to its owner only, mode 0700, since a screenshot can show anything
  // on the screen.
  EXPECT_EQ(fs::status(image.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build main", "focus main"}));
  EXPECT_EQ(fx_.shell.event_names(), (std::vector<std::string>{"files-received"}));
  EXPECT_TRUE(fx_.shell.notifications.empty());
  fs::remove(image);
}

TEST_F(Screenshot, WithoutAnImageNothingIsQueuedAndTheFileIsGone) {
  struct Row {
    const char* name;
    std::string body;
    std::optional<std::string> notification;
  };
  // The file and standard error decide, not the exit code: "exit 1" with no output is a silent
  // cancel, while the last row ends with 0 and is still reported. The complaint is trimmed before
  // it goes into the notification.
  const Row rows[] = {
      {"cancelled", "exit 1", std::nullopt},
      {"cancelled with exit code 0", "exit 0", std::nullopt},
      {"an empty file is no image", ": > \"$1\"", std::nullopt},
      {"the grabber explains", "echo '  import: unable to grab mouse  ' >&2; exit 1",
       "Bildschirmaufnahme fehlgeschlagen: import: unable to grab mouse"},
      {"an empty file and a complaint", ": > \"$1\"; echo 'no display' >&2",
       "Bildschirmaufnahme fehlgeschlagen: no display"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the notifications can carry over from one row to the next; calls and events stay empty
    // throughout.
    fx_.shell.notifications.clear();
    grabber(row.body);
    screenshot_thread(fx_.handle);
    fx_.shell.run_posted();
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(fx_.state.capture.startup_files.take_all().empty());
    EXPECT_TRUE(fx_.shell.calls.empty());
    EXPECT_TRUE(fx_.shell.events.empty());
    if (row.notification) {
      ASSERT_EQ(fx_.shell.notifications.size(), 1u);
      EXPECT_EQ(fx_.shell.notifications[0].first, "Korvane");
      EXPECT_EQ(fx_.shell.notifications[0].second, *row.notification);
    } else {
      EXPECT_TRUE(fx_.shell.notifications.empty());
    }
  }
}

TEST_F(Screenshot, AGrabberThatCannotStartIsReported) {
  tool_.emplace(platform::Tool::Import, dir_.path() / "no-import");
  screenshot_thread(fx_.handle);
  // The notification is there without run_posted, so it is sent directly and not posted.
  ASSERT_EQ(fx_.shell.notifications.size(), 1u);
  EXPECT_EQ(fx_.shell.notifications[0].second,
            "Bildschirmaufnahme fehlgeschlagen: No such file or directory (os error 2)");
  EXPECT_TRUE(fx_.state.capture.startup_files.take_all().empty());
}

TEST_F(Screenshot, TheCommandAnswersBeforeTheCaptureEnds) {
  grabber("printf 'PNG' > \"$1\"");
  const core::Dispatcher dispatcher({&app_commands()});
  const auto answer = dispatcher.dispatch(fx_.handle, core::Call{"capture_screenshot_cmd", json::object(), "main"});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json(nullptr));
  // The capture runs on its own after the answer, so the test keeps running posted work until the
  // event arrives. Waiting also keeps the script and the fixture in place while they are in use.
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return !fx_.shell.events.empty();
  }));
  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 1u);
  fs::remove(files[0].path);
}

TEST(ScreenshotStamp, DateAndTimeWithLeadingZerosInLocalTime) {
  // With the zone set to UTC the local time equals the UTC time. Hour 9, minute 5 and second 3
  // each get a leading zero, and dots stand where a time usually has colons.
  platform::ScopedDateOverride fixed(1715936703, "UTC0");  // 2024-05-17 09:05:03 UTC
  EXPECT_EQ(screenshot_stamp(), "2024-05-17 09.05.03");
}

}  // namespace
}  // namespace korvane::app
