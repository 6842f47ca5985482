/*
 * Follows a link from raw text to its effect. Text is normalized as a URL and then read as an ask
 * or a push request, and whatever fits neither becomes Kind::None and has no effect. An ask opens
 * the overlay and emits the question; a push adds the file's canonical path to the startup queue,
 * brings up the main window and emits an event without the path. These effects are posted to the
 * main loop, so the tests run the posted work before checking the shell, and they retry when links
 * arrive through the launch or event route.
 */
#include "app/deep_link.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/url.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/path_text.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using Kind = DeepLinkRequest::Kind;

// Pluses and escapes have to be handled in one pass over the original text. If pluses were
// replaced after the escapes were decoded, "%2B1" would end as " 1" and not as "+1".
TEST(PercentDecode, DecodesLikeAFormQuery) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  // An escape that is no number leaves its percent sign in place and reading goes on with the next
  // character: in "%%41" the first percent is kept and "%41" gives "A". A plus is accepted as a
  // sign before a hex digit, so "%+9" is the number 9, a tab, while "%++" holds no digit and its
  // pluses become spaces. The replacement character's literal is split before "b" because "b"
  // would otherwise be read as a further hex digit.
  const Row rows[] = {
      {"plus is a space", "Hallo+Welt", "Hallo Welt"},
      {"encoded plus stays a plus", "%2B1", "+1"},
      {"escape", "x%20y", "x y"},
      {"upper and lower hex", "%4a%4A", "JJ"},
      {"multi-byte character", "Gr%C3%BC%C3%9Fe", "Grüße"},
      {"invalid UTF-8 becomes U+FFFD", "a%FFb", "a\xEF\xBF\xBD" "b"},
      {"percent at the end", "%4", "%4"},
      {"lone percent", "%", "%"},
      {"not hex", "%zz", "%zz"},
      {"percent before an escape", "%%41", "%A"},
      {"plus sign in place of the first digit", "%+9", "\t"},
      {"two plus signs are no number", "%++", "%  "},
      {"no minus sign", "%-1", "%-1"},
      {"nothing to decode", "plain", "plain"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(percent_decode(row.input), row.expected);
  }
}

// Links as they arrive: read as URLs first, as the program does, then read as requests.
TEST(ReadDeepLink, AsksAndPushesOnlyForCompleteLinksOfTheTwoKinds) {
  struct Row {
    const char* name;
    std::string link;
    Kind kind;
    std::string value;
  };
  const Row rows[] = {
      {"question with plus", "korvane://ask?q=Hallo+Welt", Kind::Ask, "Hallo Welt"},
      {"trailing slash", "korvane://ask/?q=x%20y", Kind::Ask, "x y"},
      {"several trailing slashes", "korvane://ask//?q=x", Kind::Ask, "x"},
      {"scheme in capitals", "KORVANE://ask?q=x", Kind::Ask, "x"},
      {"encoded key", "korvane://ask?%71=x", Kind::Ask, "x"},
      {"last key wins", "korvane://ask?q=a&q=b", Kind::Ask, "b"},
      {"hash has no meaning", "korvane://ask?q=a#b", Kind::Ask, "a#b"},
      {"question trimmed", "korvane://ask?q=%20%20spaced%0A", Kind::Ask, "spaced"},
      {"raw spaces", "korvane://ask?q=  two words ", Kind::Ask, "two words"},
      {"empty pieces skipped", "korvane://ask?&&q=x&", Kind::Ask, "x"},
      {"raw non-ASCII", "korvane://ask?q=Grüße", Kind::Ask, "Grüße"},
      {"blank question", "korvane://ask?q=%20%20", Kind::None, ""},
      {"key without value", "korvane://ask?q", Kind::None, ""},
      {"no question", "korvane://ask?x=1", Kind::None, ""},
      {"path part in another case", "korvane://Ask?q=x", Kind::None, ""},
      {"longer path", "korvane://ask/more?q=x", Kind::None, ""},
      {"user part", "korvane://me@ask?q=x", Kind::None, ""},
      {"no slashes", "korvane:ask?q=x", Kind::None, ""},
      {"empty path part", "korvane://", Kind::None, ""},
      {"only a slash", "korvane:///?q=x", Kind::None, ""},
      {"other scheme", "https://ask?q=x", Kind::None, ""},
      {"unknown kind", "korvane://delete?path=/etc/passwd", Kind::None, ""},
      {"push", "korvane://push?path=%2Ftmp%2Fa.txt", Kind::Push, "/tmp/a.txt"},
      {"push path trimmed", "korvane://push?path=+/tmp/a.txt+", Kind::Push, "/tmp/a.txt"},
      {"push without path", "korvane://push", Kind::None, ""},
      {"push with empty path", "korvane://push?path=", Kind::None, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto normalized = normalize_url(row.link);
    // The result is dereferenced next, so each row has to be a valid URL, even those that make no
    // request. Texts that are no URLs are covered by the launch link test.
    ASSERT_TRUE(normalized);
    const DeepLinkRequest request = read_deep_link(*normalized);
    EXPECT_EQ(request.kind, row.kind);
    EXPECT_EQ(request.value, row.value);
  }
}

TEST(DeepLinkEventLinks, TakesOnlyAnArrayOfUrlTexts) {
  using Links = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string payload;
    std::optional<Links> expected;
  };
  const Row rows[] = {
      {"one link", R"(["korvane://ask?q=x"])", Links{"korvane://ask?q=x"}},
      {"links normalized, in order", R"(["KORVANE://ask?q=a b", "korvane://push?path=/x"])",
       Links{"korvane://ask?q=a%20b", "korvane://push?path=/x"}},
      {"white space after the array", "[\"korvane://ask?q=x\"] \t\r\n", Links{"korvane://ask?q=x"}},
      {"empty array", "[]", Links{}},
      {"a single text instead of an array", R"("korvane://ask?q=x")", std::nullopt},
      {"an element that is no text", R"(["korvane://ask?q=x", 1])", std::nullopt},
      {"an element that is no URL", R"(["korvane://ask?q=x", "no url"])", std::nullopt},
      {"trailing characters", R"(["korvane://ask?q=x"]x)", std::nullopt},
      {"an object", R"({"url": "korvane://ask?q=x"})", std::nullopt},
      {"not JSON", "korvane://ask?q=x", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(deep_link_event_links(row.payload), row.expected);
  }
}

class HandleDeepLink : public ::testing::Test {
 protected:
  // The path is returned with its raw bytes, so a name that is not valid UTF-8 can be put into a
  // link unchanged. The stream is a temporary and has closed the file before the return.
  std::string write_file(const std::string& name) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "note";
    return path.string();
  }

  testing::ScopedTempDir dir_;
  testing::AppFixture fx_;
};

TEST_F(HandleDeepLink, AskOpensTheOverlayAndHandsItTheQuestion) {
  handle_deep_link(fx_.handle, "korvane://ask?q=Hallo+Welt");
  // The window and the event exist only after the posted work has run.
  fx_.shell.run_posted();
  EXPECT_TRUE(fx_.shell.has_window("overlay"));
  ASSERT_EQ(fx_.shell.events.size(), 1u);
  EXPECT_FALSE(fx_.shell.events[0].target);  // to every window; the overlay holds it
  EXPECT_EQ(fx_.shell.events[0].name, "deep-link-ask");
  EXPECT_EQ(fx_.shell.events[0].payload, (json{{"question", "Hallo Welt"}}));
}

TEST_F(HandleDeepLink, PushQueuesTheCanonicalPathMarkedAsQueuedByALink) {
  // An entry that is already waiting shows that a push appends to the queue and keeps the order,
  // rather than replacing what is there.
  fx_.state.capture.startup_files.append({"/already/waiting"});
  const std::string real = write_file("real note.txt");
  // The link names a symbolic link, so the path in the queue differs from the one in the link:
  // what is queued is the file it finally points to.
  const fs::path link = dir_.path() / "link.txt";
  fs::create_symlink(real, link);

  handle_deep_link(fx_.handle, "korvane://push?path=" + link.string());
  fx_.shell.run_posted();

  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "/already/waiting");
  // The expected path is made canonical too, since the temporary folder may itself be reached
  // through a symbolic link.
  EXPECT_EQ(files[1].path, fs::canonical(real).string());
  EXPECT_EQ(files[1].origin, "deep-link");
  EXPECT_EQ(fx_.shell.calls, (std::vector<std::string>{"build main", "focus main"}));
  EXPECT_EQ(fx_.shell.event_names(), (std::vector<std::string>{"files-received"}));
  EXPECT_EQ(fx_.shell.events[0].payload, json::object());
}

// A desktop may hand over a link that holds a path's bytes unescaped; the file it names is queued
// with every byte, as the text the page holds for it.
TEST_F(HandleDeepLink, ALaunchLinkHoldingBytesThatAreNoUtf8QueuesThatFile) {
  const std::string bad = write_file("bad-\xFF\xFE.md");
  // The argument is sorted among the deep links by its scheme, with its raw bytes intact; it must
  // not be taken for a file name here.
  const auto split = platform::split_launch_arguments({"korvane://push?path=" + bad}, {"korvane"});
  dispatch_launch_links(fx_.handle, split.deep_links);
  // The event need not be posted yet when the dispatch call returns, so posted work is run again
  // and again until one shows up.
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return !fx_.shell.events.empty();
  }));
  const auto files = fx_.state.capture.startup_files.take_all();
  ASSERT_EQ(files.size(), 1u);
  // The queue holds a text form of the path. It has to be turned back into bytes before it can
  // equal the name on disk, because the bytes FF and FE cannot stand in UTF-8 text.
  EXPECT_EQ(platform::path_from_text(files[0].path), fs::canonical(bad).string());
}

// Entries under /proc and /sys report themselves as regular files, so a check of the file type
// alone would let them through. The link to /proc/self/environ lies in an ordinary folder, which
// means the place has to be judged after links are resolved. The dangling link has no target to
// resolve.
TEST_F(HandleDeepLink, PushOfAnythingButAnExistingRegularFileOfTheUsersDoesNothing) {
  const fs::path folder = dir_.path() / "folder";
  fs::create_directory(folder);
  const fs::path fifo = dir_.path() / "fifo";
  // The pipe has to exist for its row to mean anything. Opening one for reading normally blocks
  // until a writer comes, so it must be refused by its type and not by trying to read it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dangling = dir_.path() / "dangling";
  fs::create_symlink(dir_.path() / "gone.txt", dangling);

  // The program's own environment, directly and through a link in an ordinary folder.
  const fs::path environ_link = dir_.path() / "environ.txt";
  fs::create_symlink("/proc/self/environ", environ_link);

  for (const fs::path& target : {folder, fifo, dangling, dir_.path() / "missing.txt",
                                 fs::path("/proc/self/environ"), environ_link,
                                 fs::path("/sys/kernel/uevent_seqnum"),
                                 fs::path("/dev/null")}) {
    // The rows share one shell, and its calls and events are not reset between them. A row that
    // wrongly has an effect therefore makes the later rows fail as well; the first failing trace
    // names the cause.
    SCOPED_TRACE(target.string());
    handle_deep_link(fx_.handle, "korvane://push?path=" + target.string());
    fx_.shell.run_posted();
    EXPECT_TRUE(fx_.state.capture.startup_files.take_all().empty());
    EXPECT_TRUE(fx_.shell.calls.empty());
    EXPECT_TRUE(fx_.shell.events.empty());
  }
}

// A link carries no working folder: a relative path would name whatever the running program's
// folder happens to hold, and a URL in place of a path is no path at all.
TEST_F(HandleDeepLink, PushOfAPathThatIsNotAbsoluteDoesNothing) {
  write_file("note.txt");
  // A folder really named "file:" turns "file:/sub/note.txt" into an existing relative path, so
  // the row cannot pass merely because the file is not there.
  fs::create_directories(dir_.path() / "file:" / "sub");
  std::ofstream(dir_.path() / "file:" / "sub" / "note.txt") << "note";
  // The working folder belongs to the whole process and is put back at the end, before the
  // temporary folder goes away and other tests run. The loop uses EXPECT and not ASSERT, so a
  // failed check does not skip that step.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());  // every row below names an existing file from here

  for (const std::string path : {"note.txt", "./note.txt", "file:/sub/note.txt"}) {
    SCOPED_TRACE(path);
    handle_deep_link(fx_.handle, "korvane://push?path=" + path);
    fx_.shell.run_posted();
    EXPECT_TRUE(fx_.state.capture.startup_files.take_all().empty());
    EXPECT_TRUE(fx_.shell.calls.empty());
    EXPECT_TRUE(fx_.shell.events.empty());
  }
  fs::current_path(before);
}

TEST_F(HandleDeepLink, EveryLinkOfAnEventIsHandledOnceOnTheMainLoop) {
  on_deep_link_event(fx_.handle, R"(["korvane://ask?q=eins", "korvane://ask?q=zwei"])");
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return fx_.shell.events.size() >= 2;
  }));
  std::vector<std::string> questions;
  for (const auto& event : fx_.shell.events) questions.push_back(event.payload.at("question"));
  // The order in which the two links are handled is not fixed, so the questions are sorted before
  // comparing. The exact list still shows a link that was handled twice or lost.
  std::sort(questions.begin(), questions.end());
  EXPECT_EQ(questions, (std::vector<std::string>{"eins", "zwei"}));
}

TEST_F(HandleDeepLink, LaunchLinksThatAreNoUrlsAreDropped) {
  // The space in the first scheme makes that text no URL. It is dropped on its own, and the second
  // link, normalized from capitals, is still handled.
  dispatch_launch_links(fx_.handle, {"korvane ://ask?q=broken", "KORVANE://ask/?q=heil"});
  ASSERT_TRUE(testing::eventually([&] {
    fx_.shell.run_posted();
    return !fx_.shell.events.empty();
  }));
  ASSERT_EQ(fx_.shell.events.size(), 1u);
  EXPECT_EQ(fx_.shell.events[0].payload, (json{{"question", "heil"}}));
}

}  // namespace
}  // namespace korvane::app
