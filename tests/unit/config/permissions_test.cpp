/*
 * Pins down what default_permission_set grants and how the checks apply it. check_command weighs a
 * window label, the page's address and a command name together, while opener_allows and
 * check_opener_url judge an address that is to be opened outside the program. Two further
 * functions are tested without a permission set: window_command_target picks the window a command
 * acts on, and reveal_fallback_folder picks a folder to open for a path. Most tests are tables of
 * rows, each traced by name or address.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::config {
namespace {

TEST(CheckCommand, OnlyTheFiveWindowsOnTheProgramsOwnPagesAreAnswered) {
  const auto set = default_permission_set();
  struct Row {
    const char* name;
    const char* label;
    const char* uri;
    const char* command;
    bool allowed;
  };
  // A command passes when label, page and command all fit, and most refused rows break just one of
  // them. The label is matched with its letter case. The host must be localhost exactly: in
  // localhost@evil the host is evil, and localhost:8080 fails for its port. An unknown program
  // command passes here, whereas a framework command such as window.show needs a grant.
  const Row rows[] = {
      {"program command from main", "main", "korvane-app://localhost/index.html", "take_startup_files", true},
      {"program command from context route", "context", "korvane-app://localhost/context", "show_main_window", true},
      {"unknown program command passes to the dispatcher", "overlay", "korvane-app://localhost/overlay", "no_such_command", true},
      {"origin with query", "main", "korvane-app://localhost?x=1", "take_startup_files", true},
      {"quick note closes itself", "quicknote", "korvane-app://localhost/quicknote", "window.close", true},
      {"meeting hides itself", "meeting", "korvane-app://localhost/meeting", "window.hide", true},
      {"context emits to main", "context", "korvane-app://localhost/context", "event.emit_to", true},
      {"listening", "meeting", "korvane-app://localhost/meeting", "event.listen", true},
      {"label outside the five", "settings", "korvane-app://localhost/index.html", "take_startup_files", false},
      {"label outside the five, framework", "settings", "korvane-app://localhost/index.html", "event.listen", false},
      {"label in another case", "Main", "korvane-app://localhost/index.html", "take_startup_files", false},
      {"empty label", "", "korvane-app://localhost/index.html", "take_startup_files", false},
      {"remote page", "main", "https://example.com/", "take_startup_files", false},
      {"local file", "main", "file:///tmp/index.html", "take_startup_files", false},
      {"other host on the scheme", "main", "korvane-app://evil/index.html", "take_startup_files", false},
      {"host that only starts alike", "main", "korvane-app://localhost.evil/index.html", "take_startup_files", false},
      {"user part before the host", "main", "korvane-app://localhost@evil/", "take_startup_files", false},
      {"port on the host", "main", "korvane-app://localhost:8080/", "take_startup_files", false},
      {"no page yet", "main", "", "take_startup_files", false},
      {"framework command not granted", "main", "korvane-app://localhost/index.html", "window.show", false},
      {"opening files not granted", "main", "korvane-app://localhost/index.html", "opener.open_path", false},
      {"window resize not granted", "overlay", "korvane-app://localhost/overlay", "window.set_size", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status = check_command(set, row.label, row.uri, row.command);
    EXPECT_EQ(status.ok(), row.allowed);
    if (!status) {
      // The refusal names the command but not whether label, page or command was at fault, so the
      // text is the same for each cause.
      EXPECT_EQ(status.error(), std::string("Command ") + row.command + " not allowed by ACL");
    }
  }
}

TEST(CheckCommand, EveryGrantHoldsForEachOfTheFiveWindows) {
  const auto set = default_permission_set();
  // An assertion, not an expectation, because capabilities[0] is read right after it and in the
  // loops.
  ASSERT_EQ(set.capabilities.size(), 1u);
  EXPECT_EQ(set.capabilities[0].identifier, "app-windows");
  for (const char* label : {"main", "quicknote", "overlay", "meeting", "context"}) {
    for (const auto& command : set.capabilities[0].commands) {
      SCOPED_TRACE(std::string(label) + " " + command);
      // A grant that is_framework_command does not recognise would have no effect to test, since
      // check_command lets even unknown program commands through.
      EXPECT_TRUE(is_framework_command(command));
      EXPECT_TRUE(check_command(set, label, "korvane-app://localhost/", command).ok());
    }
  }
}

TEST(OpenerScope, OpensMailPhoneAndWebAddressesOnly) {
  const auto set = default_permission_set();
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"mailto:ada@example.com", true}, {"tel:+4930123", true},
      {"https://example.com/a", true},  {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},    {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {"korvane-app://localhost/", false},
      {"ftp://example.com", false},     {"httpx://example.com", false},
      {"https:example.com", false},     {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(opener_allows(set, row.url), row.allowed);
  }
}

TEST(OpenerScope, ARefusedAddressIsNamedInTheAnswer) {
  const auto set = default_permission_set();
  EXPECT_TRUE(check_opener_url(set, "https://example.com").ok());
  const auto refused = check_opener_url(set, "file:///etc/passwd");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The opener may not open file:///etc/passwd");
}

TEST(WindowCommands, ActOnTheCallingWindowWhateverThePageNames) {
  EXPECT_EQ(window_command_target("overlay", ""), "overlay");
  EXPECT_EQ(window_command_target("overlay", "main"), "overlay");
}

TEST(RevealFallback, OpensOnlyAFolderPart) {
  const testing::ScopedTempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir.path() / "a");
  // The temporary stream is destroyed at the end of the statement, so the file is closed before
  // the rows use it.
  std::ofstream(dir.path() / "a" / "doc.pdf") << "x";
  struct Row {
    const char* name;
    std::string path;
    std::optional<std::string> folder;
  };
  // What counts is the part before the last slash, and it must be an existing folder; the file
  // itself may be gone. For /a/doc.pdf/ that part is /a/doc.pdf, a file, so there is no answer.
  // Doubled slashes before the name are dropped, and /doc.pdf gives / rather than an empty folder.
  const Row rows[] = {
      {"a file in a folder", root + "/a/doc.pdf", root + "/a"},
      {"doubled slashes before the name", root + "/a//doc.pdf", root + "/a"},
      {"a missing file in a folder", root + "/a/gone.pdf", root + "/a"},
      {"a trailing slash names the file as its folder", root + "/a/doc.pdf/", std::nullopt},
      {"a missing folder", root + "/none/doc.pdf", std::nullopt},
      {"a file at the root", "/doc.pdf", "/"},
      {"no path", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(reveal_fallback_folder(row.path), row.folder);
  }
}

}  // namespace
}  // namespace korvane::config
