/*
 * Checks how file arguments given at program start are vetted, queued and announced. A temporary
 * folder is filled with a regular file, a folder, a pipe and several links. Some tests ask the
 * path check about a single argument; others pass whole argument lists, run the work posted to the
 * fake shell, and then read the queue of start files, the window calls and the events sent.
 */
#include "capture/start_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/utf8.hpp"
#include "capture/shared_text.hpp"
#include "platform/path_text.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

// A folder with one of each kind of entry the check tells apart.
class StartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "note.md") << "text";
    fs::create_directory(dir_.path() / "folder");
    // A named pipe exists and is neither a folder nor a regular file. Opening one for reading
    // normally blocks until a writer comes, so the refusal has to come from its type and not from
    // an attempt to read it.
    ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir_.path() / "note.md", dir_.path() / "link.md");
    fs::create_symlink(dir_.path() / "folder", dir_.path() / "link-to-folder");
    // A link may be created without its target. gone.md is never written, so this one leads
    // nowhere.
    fs::create_symlink(dir_.path() / "gone.md", dir_.path() / "dangling");
    fs::create_symlink("/proc/self/environ", dir_.path() / "environ-link");
    // Taken after the file exists, which canonical requires. It also resolves links in the
    // temporary folder's own path, so the expected text matches even where that folder is reached
    // through a link.
    note_ = fs::canonical(dir_.path() / "note.md").string();
  }

  // Members are destroyed in reverse order, so the folder object outlives the app fixture.
  testing::ScopedTempDir dir_;
  testing::AppFixture fx_;
  std::string note_;
};

TEST_F(StartFiles, EachArgumentIsAcceptedAsItsCanonicalPathOrRefusedWithItsReason) {
  struct Row {
    const char* name;
    std::string argument;
    std::string expected;  // the canonical path, or the reason
    bool accepted;
  };
  // The flag and the deep link get no special treatment from this check: they are plain relative
  // names that do not exist in the folder. The /proc and /sys rows show that a file's reported
  // type is not enough, since the kernel presents those entries as regular files and they must
  // still be refused, directly or through a link.
  const Row rows[] = {
      {"relative to the base", "note.md", note_, true},
      {"absolute", (dir_.path() / "note.md").string(), note_, true},
      {"blanks around it", " \t note.md \n", note_, true},
      {"through a link", "link.md", note_, true},
      {"dot segments", "folder/../note.md", note_, true},
      {"blank", "   ", "Leerer Pfad", false},
      {"Unicode blanks", "\u2003\u00a0", "Leerer Pfad", false},
      {"missing", "missing.md", "Pfad existiert nicht", false},
      {"link to nothing", "dangling", "Pfad existiert nicht", false},
      {"the shared-text flag as a path", "--push-shared-text", "Pfad existiert nicht", false},
      {"a deep link", "korvane://ask?q=x", "Pfad existiert nicht", false},
      {"folder", "folder", "Verzeichnisse werden nicht als Quelle akzeptiert", false},
      {"link to a folder", "link-to-folder", "Verzeichnisse werden nicht als Quelle akzeptiert", false},
      {"named pipe", "fifo", "Kein regulaeres File", false},
      {"the program's own environment", "/proc/self/environ", "Kein regulaeres File", false},
      {"a link to it", "environ-link", "Kein regulaeres File", false},
      {"a kernel setting", "/sys/kernel/uevent_seqnum", "Kein regulaeres File", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto checked = check_start_path(row.argument, dir_.path());
    // Stops the whole test, later rows included, when the verdict is wrong. The message prints
    // whichever side the result holds, the path or the reason.
    ASSERT_EQ(checked.ok(), row.accepted) << (checked ? *checked : checked.error());
    EXPECT_EQ(checked ? *checked : checked.error(), row.expected);
  }
}

// A name that is not UTF-8 is queued as its file URI, which holds every byte of it.
TEST_F(StartFiles, ANameThatIsNoUtf8KeepsItsBytes) {
  // The bytes ff and fe occur nowhere in valid UTF-8. The second escape ends at the dot, which is
  // not a hex digit.
  const fs::path bad = dir_.path() / "bad-\xff\xfe.md";
  std::ofstream(bad) << "text";
  const auto checked = check_start_path(bad.string(), dir_.path());
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_TRUE(checked->starts_with("file:///")) << *checked;
  EXPECT_TRUE(utf8::is_valid(*checked));
  // Turning the URI back into a path must give the original bytes, so the text form loses nothing.
  EXPECT_EQ(platform::path_from_text(*checked), fs::canonical(bad).string());
}

TEST_F(StartFiles, MixedArgumentsShowTheWindowOnceQueueTheGoodAndReportTheRest) {
  // An entry already waiting shows that new files are added behind it and do not replace it.
  fx_.state.capture.startup_files.append({"/waiting"});
  const auto result = accept_start_paths(fx_.handle, {"missing.md", "note.md", "   ", "note.md"}, dir_.path());
  // Window calls and events are read only after the posted work has run.
  fx_.shell.run_posted();

  // note.md was given twice and stays in the list twice; duplicates are not merged.
  EXPECT_EQ(result.accepted, (std::vector<std::string>{note_, note_}));
  std::vector<std::string> queued;
  for (const auto& file : fx_.state.capture.startup_files.take_all()) queued.push_back(file.path);
  EXPECT_EQ(queued, (std::vector<std::string>{"/waiting", note_, note_}));
  // Four arguments lead to one build and one focus, not one for each file.
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build main", "focus main"}));
  EXPECT_EQ(fx_.shell.event_names(), (std::vector<std::string>{"files-received", "capture-args-skipped"}));
  // The event carries no paths. They are found only in the queue, while the refusals travel in the
  // payload of the second event.
  EXPECT_EQ(fx_.shell.events[0].payload, json::object());
  EXPECT_EQ(fx_.shell.events[1].payload, json::parse(R"([
      {"input": "missing.md", "reason": "Pfad existiert nicht"},
      {"input": "   ", "reason": "Leerer Pfad"}])"));
}

TEST_F(StartFiles, OnlyRefusalsShowTheWindowButQueueNothing) {
  accept_start_paths(fx_.handle, {" folder "}, dir_.path());
  fx_.shell.run_posted();
  EXPECT_TRUE(fx_.state.capture.startup_files.take_all().empty());
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build main", "focus main"}));
  EXPECT_EQ(fx_.shell.event_names(), (std::vector<std::string>{"capture-args-skipped"}));
  // The refused name is reported without the blanks around it, whereas the argument made only of
  // blanks in the test above is reported unchanged.
  EXPECT_EQ(fx_.shell.events[0].payload[0]["input"], "folder");
}

TEST_F(StartFiles, NoArgumentsAndTheSharedTextFlagLookAtNoPath) {
  // In the last list note.md would be accepted as a path, but behind a leading flag it is not
  // looked at.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"--push-shared-text"},
      {"--push-shared-text", (dir_.path() / "shared.txt").string(), "note.md", "missing.md"},
  };
  for (const auto& args : lists) {
    // The lists have 0, 1 and 4 entries, so the size tells which one failed.
    SCOPED_TRACE(args.size());
    handle_second_instance_args(fx_.handle, args, dir_.path());
    // The shared-text push reports its own outcome as an engine event; nothing else goes out.
    ASSERT_TRUE(testing::eventually([] { return running_shared_text_pushes() == 0; }));
    fx_.shell.run_posted();
    EXPECT_TRUE(fx_.state.capture.startup_files.take_all().empty());
    EXPECT_TRUE(fx_.shell.calls.empty());
    std::vector<std::string> others;
    for (const auto& name : fx_.shell.event_names()) {
      if (name != "engine-event") others.push_back(name);
    }
    EXPECT_TRUE(others.empty());
  }
}

// In the first call the flag stands second, in the second its case differs. Both times it is
// treated as a path and refused, while note.md is queued.
TEST_F(StartFiles, TheFlagCountsOnlyInFirstPlaceAndExactly) {
  handle_second_instance_args(fx_.handle, {"note.md", "--push-shared-text"}, dir_.path());
  handle_second_instance_args(fx_.handle, {"--PUSH-SHARED-TEXT", "note.md"}, dir_.path());
  fx_.shell.run_posted();
  std::vector<std::string> queued;
  for (const auto& file : fx_.state.capture.startup_files.take_all()) queued.push_back(file.path);
  EXPECT_EQ(queued, (std::vector<std::string>{note_, note_}));
  // Each call sends files-received and then capture-args-skipped, so the refusals are at indexes 1
  // and 3.
  ASSERT_EQ(fx_.shell.events.size(), 4u);
  EXPECT_EQ(fx_.shell.events[1].payload[0]["input"], "--push-shared-text");
  EXPECT_EQ(fx_.shell.events[3].payload[0]["input"], "--PUSH-SHARED-TEXT");
}

TEST_F(StartFiles, ALaterLaunchsRelativePathsNameFilesInItsOwnFolder) {
  // The program's own working folder is elsewhere; the second launch's folder decides.
  ASSERT_NE(fs::current_path(), dir_.path());
  handle_second_instance_args(fx_.handle, {"note.md"}, dir_.path());
  // The posted work has not been run here: the queue is already filled when the call returns.
  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, note_);
  EXPECT_EQ(files[0].origin, "");
}

}  // namespace
}  // namespace korvane::capture
