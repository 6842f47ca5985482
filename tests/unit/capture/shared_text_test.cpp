/*
 * Checks how a text shared from outside is read from a temporary file, handed to the engine and
 * reported. A test calls fresh_start, writes the file and chooses the engine's behaviour with
 * share or share_at, and then calls push_shared_text, which has finished when it returns. outcome
 * then gathers the one event, the history line and the notifications that the push caused. The
 * order matters, because fresh_start resets the engine's settings and would undo an earlier share.
 * The rest of the checks decide when the file may be deleted and what keeps its text if the push
 * fails.
 */
#include "capture/shared_text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/history.hpp"
#include "capture/start_files.hpp"
#include "platform/temp.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::PushTest;
namespace fs = std::filesystem;

// A name the share service gives its temporary files in TMPDIR.
constexpr const char* kServiceName = "korvane-share.Xy12Ab";

class SharedText : public PushTest {
 protected:
  // A temporary text file as a sharing caller leaves it, with the engine told to look for it.
  fs::path share(const std::string& bytes, const std::string& steps = "",
                 const settings::EnvList& extra = {}) {
    return share_at(testing::push_paths().tmp / kServiceName, bytes, steps, extra);
  }
  fs::path share_at(const fs::path& path, const std::string& bytes, const std::string& steps = "",
                    const settings::EnvList& extra = {}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The engine is also given the path, so it can record whether the file was still there while
    // it ran. The extra pairs go last so that a test can replace PATH.
    settings::EnvList env = {{"KORVANE_FAKE_ENGINE", steps},
                             {"KORVANE_FAKE_SHARED_FILE", path.string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    use_engine("", record, env);
    return path;
  }

  // Each row of a table starts from an empty history and counts only what comes after.
  void fresh_start() {
    // Deletes the history and settings and resets the engine, so it has to run before
    // write_typed_settings and share. The shell keeps what it has recorded, so its current counts
    // are remembered and subtracted in outcome.
    SetUp();
    events_seen_ = shell.engine_events().size();
    notifications_seen_ = shell.notification_bodies().size();
  }

  // The one outcome a push reported, with its history line and notifications.
  struct Outcome {
    json event;
    ordered_json entry;
    std::vector<std::string> notifications;
  };
  // Uses EXPECT with guards because ASSERT cannot be used in a function that returns a value. When
  // something is missing, the matching field stays empty and the caller's own checks fail too.
  Outcome outcome() {
    Outcome seen;
    const auto events = shell.engine_events();
    EXPECT_EQ(events.size(), events_seen_ + 1);
    if (events.size() > events_seen_) seen.event = events.back();
    const auto lines = history_lines();
    EXPECT_EQ(lines.size(), 1u);
    if (!lines.empty()) seen.entry = lines.back();
    const auto bodies = shell.notification_bodies();
    // Copies what was added since fresh_start: with 2 seen and 3 recorded, just the third. The min
    // keeps the start inside the list if there are fewer than expected.
    seen.notifications.assign(bodies.begin() + std::min(notifications_seen_, bodies.size()), bodies.end());
    return seen;
  }

  std::size_t events_seen_ = 0;
  std::size_t notifications_seen_ = 0;
};

bool is_shared_text_id(const json& file) {
  if (!file.is_string()) return false;
  const std::string text = file.get<std::string>();
  // The prefix has 12 characters. For "shared-text-17" the rest is "17", which passes;
  // "shared-text-read" leaves "read" and fails. The min stops substr from throwing on a shorter
  // text.
  const std::string digits = text.substr(std::min(text.size(), std::string("shared-text-").size()));
  return text.starts_with("shared-text-") && !digits.empty() &&
         digits.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(SharedText, TheTextReachesTheEngineAsReadAndIsRecordedAsPushed) {
  // One MiB is more than a pipe holds by default. Together with an engine that writes a lot before
  // it reads, it would block both sides if the program sent the whole text before taking any
  // output.
  const std::string big(1 << 20, 'w');
  struct Row {
    const char* name;
    std::string text;
    std::string steps;
    std::size_t chars;
  };
  // The expected counts are code points. The second text has 4 bytes but 3 characters, and the
  // third has 2 blanks, 4 letters, a tab and 2 line ends, which makes 9. The literal is split
  // after \xA4 because the following "a" would otherwise be read as part of the hex escape.
  const Row rows[] = {
      {"empty file", "", "", 0},
      {"code points, not bytes", "\xC3\xA4" "a\n", "", 3},
      {"white space kept", "  Idee\t\n\n", "", 9},
      {"engine talks a lot before it reads", big, "flood-stdout:2000000", big.size()},
      {"an error on standard output still counts as stored", "x", "stdout:Fehler\\n", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_start();
    write_typed_settings();
    const fs::path path = share(row.text, row.steps);
    // Taken before the push, so the number in the identifier can be checked against it: the digits
    // after the prefix must not be smaller.
    const auto before = history_timestamp_now();
    push_shared_text(app, path.string());

    const json run = read_record(record);
    EXPECT_EQ(run["argv"], json::array({"--push-shared"}));
    EXPECT_EQ(run["env"]["GBRAIN_URL"], "https://default.example/mcp");
    EXPECT_EQ(run["push_shared"]["bytes"], row.text.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of text.
    EXPECT_TRUE(run["push_shared"]["text"] == row.text);
    // Together with the next check this fixes the order: the file is there while the engine runs
    // and is gone once the push has returned.
    EXPECT_EQ(run["push_shared"]["file_there"], true) << "the file went before the engine was done";
    EXPECT_FALSE(fs::exists(path));

    const Outcome seen = outcome();
    // Four fields are event, name, chars and file, so an additional one such as a session would be
    // noticed.
    EXPECT_EQ(seen.event.size(), 4u) << seen.event.dump();
    EXPECT_EQ(seen.event["event"], "pushed");
    EXPECT_EQ(seen.event["name"], "Geteilter Text");
    EXPECT_EQ(seen.event["chars"], row.chars);
    EXPECT_TRUE(is_shared_text_id(seen.event["file"])) << seen.event["file"];
    EXPECT_GE(std::stoull(seen.event["file"].get<std::string>().substr(12)), before);
    EXPECT_EQ(seen.entry["status"], "ok");
    EXPECT_EQ(seen.entry["file"], seen.event["file"]);
    EXPECT_EQ(seen.entry["name"], "Geteilter Text");
    EXPECT_EQ(seen.entry["chars"], row.chars);
    // The entry has an empty profile name even though the engine was given the default knowledge
    // base's address.
    EXPECT_EQ(seen.entry["gbrain"], "");
    EXPECT_TRUE(seen.entry["error"].is_null());
    EXPECT_TRUE(seen.notifications.empty());
  }
}

TEST_F(SharedText, AFailedEngineRunIsReportedOnEveryChannel) {
  const std::string big(1 << 20, 'w');
  // An existing but empty folder as PATH makes the search for the interpreter fail.
  const fs::path no_programs = inputs.path() / "no-programs";
  fs::create_directories(no_programs);
  struct Row {
    const char* name;
    std::string text;
    std::string steps;
    settings::EnvList extra;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  // The engine's standard error is the reason shown, trimmed and with invalid bytes replaced by
  // U+FFFD; if nothing is left, the general text is used. In the big row the engine exits with 0
  // but has not read the text, so the write breaks and the push still counts as failed.
  const Row rows[] = {
      {"reason on standard error, trimmed", "x", "stderr:  Wissensbasis voll \\n;exit:2", {},
       "Wissensbasis voll"},
      {"only blanks on standard error", "x", "stderr:   \\n\\t;exit:2", {},
       "Teilen fehlgeschlagen (unbekannter Fehler)"},
      {"standard error that is not UTF-8", "x", "stderr:kaputt \\xff;exit:1", {},
       "kaputt \xEF\xBF\xBD"},
      {"engine ended by a signal", "x", "kill-self:9", {},
       "Teilen fehlgeschlagen (unbekannter Fehler)"},
      {"engine stops reading before the text is in", big, "exit:0", {}, "Broken pipe (os error 32)"},
      {"engine cannot be started", "x", "", {{"PATH", no_programs.string()}},
       "Engine-Start fehlgeschlagen: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_start();
    const fs::path path = share(row.text, row.steps, row.extra);
    push_shared_text(app, path.string());

    const Outcome seen = outcome();
    const std::string error = seen.event.value("error", std::string());
    if (row.error.ends_with("…")) {
      EXPECT_TRUE(error.starts_with(row.error.substr(0, row.error.size() - 3))) << error;
    } else {
      EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(seen.event["event"], "failed");
    EXPECT_EQ(seen.event["name"], "Geteilter Text");
    EXPECT_TRUE(is_shared_text_id(seen.event["file"])) << seen.event["file"];
    // A shared text is pushed outside any session, so its events have no number to carry.
    EXPECT_FALSE(seen.event.contains("session"));
    EXPECT_EQ(seen.entry["status"], "failed");
    EXPECT_EQ(seen.entry["error"], error);
    EXPECT_EQ(seen.entry["file"], seen.event["file"]);
    // The history line is where the text survives, since the temporary file is deleted further
    // down even though the push failed. The event does not repeat it.
    EXPECT_TRUE(seen.entry["content"] == row.text) << "the shared text was lost";
    EXPECT_FALSE(seen.event.contains("content"));
    EXPECT_EQ(seen.notifications,
              (std::vector<std::string>{"Korvane: Teilen fehlgeschlagen: " + error}));
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(SharedText, AFileThatIsNoReadableTextStaysAndNoEngineRuns) {
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    std::string error;
  };
  // Each function prepares its own case in the folder it is given and returns the path to push.
  // The bytes in the last one are split before "e", which would otherwise extend the hex escape.
  const Row rows[] = {
      {"missing file", [](const fs::path& dir) { return dir / "fehlt.txt"; },
       "Temp-Datei nicht lesbar: No such file or directory (os error 2)"},
      {"a folder", [](const fs::path& dir) {
         fs::create_directories(dir / "ordner");
         return dir / "ordner";
       },
       "Temp-Datei nicht lesbar: Is a directory (os error 21)"},
      {"bytes that are not UTF-8", [](const fs::path& dir) {
         std::ofstream(dir / "latin1.txt", std::ios::binary) << "Gr\xFC\xDF" "e";
         return dir / "latin1.txt";
       },
       "Temp-Datei nicht lesbar: stream did not contain valid UTF-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_start();
    // fresh_start leaves the record file alone, so it is removed here. If it exists after the
    // push, the engine must have run.
    fs::remove(record);
    const fs::path path = row.make(inputs.path());
    // Remembered because the first row has no file at all; the check below then means unchanged
    // rather than present.
    const bool was_there = fs::exists(path);
    push_shared_text(app, path.string());

    const Outcome seen = outcome();
    // When nothing could be read, the identifier is a fixed word instead of a number, and the
    // whole event is compared.
    EXPECT_EQ(seen.event, (json{{"event", "failed"},
                                {"file", "shared-text-read"},
                                {"name", "Geteilter Text"},
                                {"error", row.error}}));
    EXPECT_EQ(seen.entry["status"], "failed");
    EXPECT_EQ(seen.entry["file"], "shared-text-read");
    EXPECT_EQ(seen.entry["error"], row.error);
    EXPECT_EQ(seen.notifications,
              (std::vector<std::string>{"Korvane: Teilen fehlgeschlagen: " + row.error}));
    EXPECT_EQ(fs::exists(path), was_there);
    EXPECT_FALSE(fs::exists(record)) << "the engine ran";
  }
}

// Anyone can start the program with "--push-shared-text" and a path: only the program's own
// temporary files are removed, and a failed push keeps the text in the history.
TEST_F(SharedText, OnlyTheProgramsOwnTemporaryFilesAreRemoved) {
  const fs::path tmp = testing::push_paths().tmp;
  const fs::path thesis = inputs.path() / "thesis.txt";
  fs::create_directories(tmp / "sub");
  struct Row {
    const char* name;
    fs::path path;
    std::string steps;
    bool removed;
  };
  // Name and place decide together. The service's name counts directly in the temporary folder but
  // not one folder down, and another name there does not count. In the private folder a different
  // name is accepted. Whether the push succeeded makes no difference to removal.
  const Row rows[] = {
      {"the share service's file", tmp / kServiceName, "", true},
      {"the share service's file, push failed", tmp / kServiceName, "stderr:voll;exit:2", true},
      {"a file in the private temporary folder", *platform::private_temp_dir() / "share-x.txt", "", true},
      {"the user's document", thesis, "", false},
      {"the user's document, push failed", thesis, "stderr:voll;exit:2", false},
      {"another name in the temporary folder", tmp / "thesis.txt", "", false},
      {"the service's name one folder down", tmp / "sub" / kServiceName, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_start();
    const std::string text = "Kapitel 1\n";
    share_at(row.path, text, row.steps);
    push_shared_text(app, row.path.string());
    EXPECT_EQ(fs::exists(row.path), !row.removed);
    // A file that stays must also keep its contents, so emptying it instead of deleting it would
    // fail.
    if (!row.removed) {
      EXPECT_EQ(korvane::testing::read_file(row.path), text);
    }
    const Outcome seen = outcome();
    if (!row.steps.empty()) {
      EXPECT_EQ(seen.entry["status"], "failed");
      EXPECT_EQ(seen.entry["content"], text) << "a failed share keeps its text";
      EXPECT_FALSE(seen.event.contains("content"));
    }
    std::error_code ec;
    // Clears the files that were meant to stay, so that no row finds one left by an earlier row.
    fs::remove(row.path, ec);
  }

  // A link with the service's name leads to the user's file: the link is no file of ours.
  fresh_start();
  // The loop has deleted this file, so it is written again as the target of the link.
  std::ofstream(thesis) << "Kapitel 1\n";
  const fs::path link = tmp / "korvane-share.Link01";
  fs::create_symlink(thesis, link);
  // Opening the link for writing goes through to the document, so the link itself stays a link.
  // The call is needed for the engine settings, which must name the link's path.
  share_at(link, "Kapitel 1\n");
  std::ofstream(thesis, std::ios::trunc) << "Kapitel 1\n";
  push_shared_text(app, link.string());
  EXPECT_TRUE(fs::exists(thesis));
  // exists follows a link while is_symlink looks at the link itself, so the two checks cover the
  // document and the link separately.
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove(link);
}

TEST_F(SharedText, ASecondLaunchPushesItsRelativeFileOnAThreadOfItsOwn) {
  const fs::path path = share("Notiz vom Handy\n");
  // The relative name is resolved against the folder passed last, which stands for the second
  // launch's working directory. The further argument must not end up among the files to open, as
  // the last check confirms.
  handle_second_instance_args(app, {"--push-shared-text", kServiceName, "andere.md"},
                              testing::push_paths().tmp);
  // The call returns before the push is done, so the test waits for its event.
  ASSERT_TRUE(shell.wait_for([](const std::vector<json>& events) { return !events.empty(); }));
  EXPECT_EQ(shell.engine_events()[0]["event"], "pushed");
  EXPECT_EQ(read_record(record)["push_shared"]["text"], "Notiz vom Handy\n");
  // The event can arrive before the thread has removed the file, so the check on the file waits
  // until no push is running.
  ASSERT_TRUE(korvane::testing::eventually([] { return running_shared_text_pushes() == 0; }));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(state.capture.startup_files.take_all().empty());
}

}  // namespace
}  // namespace korvane::capture
