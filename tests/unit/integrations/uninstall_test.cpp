/*
 * Checks what the uninstaller lists and what it removes, on a made-up machine inside a temporary
 * folder. Machine builds the home, the data and log folders and the environment; fill() then puts
 * a trace of the program in each place except the application bundle. The tests call
 * uninstall_plan for the list and uninstall_perform for the removal, and compare item keys, their
 * order, error texts and the files left behind. Links and foreign entries are planted among the
 * program's own, to show that the user's data survives.
 */
#include "integrations/uninstall.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "integrations/service_bundles.hpp"
#include "platform/tools.hpp"
#include "unit/integrations/site_fixture.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;
using korvane::testing::read_file;
using testing::SiteFixture;
using testing::write;

// The keys are out of order and on one line, so a rewrite shows. "Korvane" and "gbrain" are the
// entries to be taken out; "other" and the outer keys must survive.
const std::string kClaude =
    R"({"zeta": 1, "mcpServers": {"other": {"command": "x"}, "Korvane": {"command": "k"}, "gbrain": {}}, "alpha": [2]})";
// The program's table sits between a plain key and a foreign table, so a cut that runs too far in
// either direction is noticed.
const std::string kCodex =
    "model = \"o4\"\n\n[mcp_servers.Korvane]\ncommand = \"k\"\nargs = [\"--mcp-serve\"]\n\n[mcp_servers.other]\ncommand = \"o\"\n";

// A temporary home with everything the program puts there, the XDG folders beside it, and the
// program itself outside any application bundle.
struct Machine : SiteFixture {
  // Holds its own copy of the fixture's site, made in the constructor. A test that wants to change
  // what the uninstaller sees must change where.site; changing site afterwards has no effect on
  // it.
  UninstallSite where;
  std::map<std::string, std::string> vars;
  platform::ScopedToolOverride no_defaults{platform::Tool::Defaults, std::nullopt};
  platform::ScopedToolOverride no_pbs{platform::Tool::Pbs, std::nullopt};

  Machine() {
    // The lookup below reads this map at each call, so a test can change HOME after construction.
    // XDG_DATA_HOME is the folder that also holds support_dir.
    vars = {{"HOME", home().string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}, {"PATH", ""}};
    // Must be set before site is copied into where, or the copy would lack it. The lambdas here
    // hold this, so a Machine must stay where it was built and not be copied or moved.
    site.program = [this] { return dir.path() / "opt" / "korvane" / "bin" / "korvane"; };
    where.site = site;
    where.discovery.os = platform::Os::Linux;
    where.discovery.env = [this](const char* name) -> std::optional<std::string> {
      auto found = vars.find(name);
      return found == vars.end() ? std::nullopt : std::optional(found->second);
    };
    where.discovery.find = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    where.logs_dir = dir.path() / "state" / "Korvane";
  }
  // Reads the fixture's own site, not where.site, so it still gives the real temporary home after
  // a test has set a bad one for the uninstaller.
  fs::path home() const { return site.places.home; }
  fs::path legacy_bun() const { return dir.path() / "data" / "korvane" / "bun-legacy"; }
  fs::path outside() const { return dir.path() / "outside"; }

  // Returns void because ASSERT needs that. A failed ASSERT leaves only this function, and the
  // calling test goes on with a half-filled machine.
  void fill() {
    ASSERT_TRUE(write_service_workflow(ServiceKind::QuickAction, quick_action_bundle_path(site.places), "/p/k").ok());
    ASSERT_TRUE(write_service_workflow(ServiceKind::TextService, text_service_bundle_path(site.places), "/p/k").ok());
    // The skill folder is a link to the user's own folder, which must stay.
    write(outside() / "skill" / "SKILL.md", "mine");
    // Only the parent is created: the last path part must be free, or the link on the next line
    // could not be made.
    fs::create_directories(site.places.claude_skill_dir().parent_path());
    fs::create_directory_symlink(outside() / "skill", site.places.claude_skill_dir());
    write(site.places.codex_prompt_file(), "prompt");
    write(site.places.claude_config(), kClaude);
    write(site.places.codex_config(), kCodex);
    write(site.places.support_dir / "skill" / "SKILL.md", "x");
    write(where.logs_dir / "Vessik.log", "log");
    write(where.logs_dir / "Vessik.log.1", "old log");
    write(legacy_bun() / "bun", "bun");
    write(home() / ".gbrain" / "config.json", "{}");
    // A link inside the brain folder to a folder outside: only the link goes.
    write(outside() / "notes" / "keep.md", "keep");
    fs::create_directory_symlink(outside() / "notes", home() / ".gbrain" / "notes");
    write(home() / ".bun" / "bin" / "gbrain", "gbrain");
  }
};

// Turns the list into a lookup by key. Order and repeated keys are lost here, which is why the
// plan test checks size and order on the list itself first.
std::map<std::string, bool> presence(const std::vector<UninstallItem>& items) {
  std::map<std::string, bool> out;
  for (const auto& item : items) out[item.key] = item.present;
  return out;
}

TEST(UninstallPlan, ListsElevenItemsOverPresentAndAbsentPlaces) {
  Machine m;
  const auto empty = uninstall_plan(m.where);
  const std::vector<std::string> keys = {"app", "quickAction", "textService", "skillClaude",
                                         "codexPrompt", "desktopMcp", "codexMcp", "appData",
                                         "logs", "legacyBunDir", "brainData"};
  // ASSERT, since the loop and the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(empty.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(empty[i].key, keys[i]);
    EXPECT_FALSE(empty[i].present);
    EXPECT_EQ(empty[i].optional, keys[i] == "brainData");
  }
  // The program runs from opt/korvane/bin, outside any bundle, so the entry names the place below
  // the home folder instead.
  EXPECT_EQ(empty[0].detail, (m.home() / "Applications" / "Korvane.app").string());
  EXPECT_EQ(empty[5].detail, "claude_desktop_config.json \u2192 mcpServers.Korvane");
  EXPECT_EQ(empty[6].detail, "~/.codex/config.toml \u2192 [mcp_servers.Korvane]");
  EXPECT_EQ(empty[8].detail, (m.where.logs_dir / "Vessik.log").string());
  EXPECT_EQ(empty[9].detail, m.legacy_bun().string());
  EXPECT_EQ(to_json(empty[10]).dump(),
            R"({"key":"brainData","detail":")" + (m.home() / ".gbrain").string() +
                R"(","present":false,"optional":true})");

  m.fill();
  auto full = presence(uninstall_plan(m.where));
  // fill() creates no application bundle, so "app" is the one item still absent.
  for (const auto& key : keys) EXPECT_EQ(full[key], key != "app") << key;

  // Each of these makes only its own item absent (or, for the rotated log, keeps it present).
  const struct {
    const char* name;
    std::function<void(Machine&)> change;
    const char* key;
    bool present;
  } rows[] = {
      {"Claude file not JSON", [](Machine& m) { write(m.site.places.claude_config(), "{not json"); }, "desktopMcp", false},
      {"Claude file without our servers",
       [](Machine& m) { write(m.site.places.claude_config(), R"({"mcpServers": {"other": {}}})"); }, "desktopMcp", false},
      {"Claude file with only gbrain",
       [](Machine& m) { write(m.site.places.claude_config(), R"({"mcpServers": {"gbrain": {}}})"); }, "desktopMcp", true},
      {"mcpServers not an object",
       [](Machine& m) { write(m.site.places.claude_config(), R"({"mcpServers": []})"); }, "desktopMcp", false},
      {"Codex header not at a line start",
       [](Machine& m) { write(m.site.places.codex_config(), "x = \"[mcp_servers.Korvane]\"\n"); }, "codexMcp", false},
      {"Codex file not UTF-8",
       [](Machine& m) { write(m.site.places.codex_config(), "[mcp_servers.Korvane]\n\xff\n"); }, "codexMcp", false},
      {"only the rotated log", [](Machine& m) { fs::remove(m.where.logs_dir / "Vessik.log"); }, "logs", true},
      {"the program inside an application bundle",
       [](Machine& m) {
         fs::create_directories(m.dir.path() / "K.app" / "Contents" / "MacOS");
         // Replaces the function in where.site, the copy the uninstaller reads. The reference to m
         // stays valid because the row's machine outlives the plan call.
         m.where.site.program = [&m] { return m.dir.path() / "K.app" / "Contents" / "MacOS" / "korvane"; };
       },
       "app", true},
  };
  // Each row gets a new filled machine, changes one thing and then checks all keys. For "logs"
  // with present true, ten keys are expected present and only "app" absent; for the "app" row all
  // eleven are present.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Machine each;
    each.fill();
    row.change(each);
    auto got = presence(uninstall_plan(each.where));
    for (const auto& key : keys) EXPECT_EQ(got[key], key == row.key ? row.present : key != "app") << key;
  }
}

TEST(UninstallPerform, RemovesWhatIsThereAndKeepsWhatIsNotOurs) {
  Machine m;
  m.fill();
  // A file newly created under the common umask 022 would get 0644, so 0640 shows that the rewrite
  // carries the old mode over.
  const auto claude_mode = 0640;
  ::chmod(m.site.places.claude_config().c_str(), claude_mode);
  auto result = uninstall_perform(m.where, false);
  // The order is that of the removal, not of the plan: appData comes last here but before logs in
  // the plan. Absent items such as "app" are not listed.
  EXPECT_EQ(result.removed, (std::vector<std::string>{"quickAction", "textService", "skillClaude",
                                                      "codexPrompt", "desktopMcp", "codexMcp", "logs",
                                                      "legacyBunDir", "appData"}));
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(result.failed.empty()) << result.failed.front();

  // The rewritten file has sorted keys, two spaces of indent and no newline at the end. The
  // foreign server and the outer keys keep their values.
  EXPECT_EQ(read_file(m.site.places.claude_config()),
            "{\n  \"alpha\": [\n    2\n  ],\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n"
            "    }\n  },\n  \"zeta\": 1\n}");
  struct stat info {};
  ::stat(m.site.places.claude_config().c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, static_cast<unsigned>(claude_mode));
  // The blank lines on both sides of the cut table go with it, so the model line is followed
  // directly by the next header.
  EXPECT_EQ(read_file(m.site.places.codex_config()),
            "model = \"o4\"\n[mcp_servers.other]\ncommand = \"o\"\n");
  EXPECT_EQ(read_file(m.outside() / "skill" / "SKILL.md"), "mine");
  // symlink_status looks at the link itself. A plain exists would follow it and report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m.site.places.claude_skill_dir())));
  EXPECT_FALSE(fs::exists(m.where.logs_dir / "Vessik.log.1"));
  EXPECT_TRUE(fs::exists(m.home() / ".gbrain" / "config.json"));
  EXPECT_TRUE(fs::exists(m.home() / ".bun" / "bin" / "gbrain"));
  // The home began empty, so this folder arose when the bundles were written; the removal takes
  // the bundles and leaves the folder.
  EXPECT_TRUE(fs::exists(m.home() / "Library" / "Services"));

  // The brain goes only when asked; the link inside it goes as a link.
  result = uninstall_perform(m.where, true);
  // The first run already took the other items, so only the two brain steps have work left.
  // "gbrainBin" has no entry of its own in the plan.
  EXPECT_EQ(result.removed, (std::vector<std::string>{"brainData", "gbrainBin"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m.home() / ".gbrain")));
  EXPECT_EQ(read_file(m.outside() / "notes" / "keep.md"), "keep");

  // Nothing left: nothing listed; an empty mcpServers stays.
  write(m.site.places.claude_config(), R"({"mcpServers": {"gbrain": {}}})");
  result = uninstall_perform(m.where, true);
  EXPECT_EQ(result.removed, std::vector<std::string>{"desktopMcp"});
  EXPECT_EQ(read_file(m.site.places.claude_config()), "{\n  \"mcpServers\": {}\n}");
  result = uninstall_perform(m.where, true);
  EXPECT_TRUE(result.removed.empty() && result.failed.empty());
  EXPECT_EQ(to_json(result).dump(), R"({"removed":[],"failed":[]})");
}

TEST(UninstallPerform, AFailingStepIsListedAndTheLaterOnesStillRun) {
  Machine m;
  m.fill();
  // The key appears twice. A parser that keeps one value per key would lose the other on writing,
  // so the step must fail and leave the file byte for byte as it was.
  write(m.site.places.claude_config(), "{\"mcpServers\": {\"Korvane\": {}}, \"mcpServers\": {}}");
  const auto before = read_file(m.site.places.claude_config());
  write(m.site.places.codex_config(), "[mcp_servers.Korvane]\n\xff\n");
  auto result = uninstall_perform(m.where, false);
  ASSERT_EQ(result.failed.size(), 2u);
  // rfind with position 0 matches only at the start, so this fixes the item's key and leaves the
  // wording of the parse error open.
  EXPECT_EQ(result.failed[0].rfind("desktopMcp: ", 0), 0u) << result.failed[0];
  EXPECT_EQ(result.failed[1], "codexMcp: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(m.site.places.claude_config()), before);
  EXPECT_EQ(result.removed.back(), "appData");

  // Root ignores permission bits, so the locked folder below would cause no failure there.
  if (::geteuid() != 0) {
    Machine locked;
    locked.fill();
    // Mode 0500 still lets the folder be listed and entered, but nothing in it can be deleted. The
    // mode is restored before the checks, so that a failing ASSERT cannot leave behind a folder
    // the temporary directory is unable to clear.
    const auto services = quick_action_bundle_path(locked.site.places).parent_path();
    ::chmod(services.c_str(), 0500);
    result = uninstall_perform(locked.where, false);
    ::chmod(services.c_str(), 0700);
    ASSERT_GE(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].rfind("quickAction: Permission denied", 0), 0u) << result.failed[0];
    EXPECT_EQ(result.removed.back(), "appData");
  }
}

TEST(UninstallPerform, WithoutAnAbsoluteHomeNothingBelowItIsTouched) {
  for (const char* home : {"", "relative/home"}) {
    SCOPED_TRACE(home);
    Machine m;
    m.fill();
    // The home is replaced both in the uninstaller's places and in the environment, so neither
    // source offers an absolute path. The fixture's site keeps the real one.
    m.where.site.places.home = home;
    m.vars["HOME"] = home;
    for (const auto& item : uninstall_plan(m.where)) {
      // These four lie in the config, data and state folders beside the home, so they may still be
      // present; everything else must be reported absent.
      if (item.key != "desktopMcp" && item.key != "appData" && item.key != "logs" && item.key != "legacyBunDir") {
        EXPECT_FALSE(item.present) << item.key;
      }
    }
    auto result = uninstall_perform(m.where, true);
    ASSERT_FALSE(result.failed.empty());
    // The places outside the home folder are absolute (the XDG folders) and still go; the summary
    // names exactly the steps left alone.
    EXPECT_EQ(result.failed[0], "home: HOME ist nicht gesetzt -- nicht entfernt: quickAction, textService, "
                                "skillClaude, codexPrompt, codexMcp, brainData, gbrainBin, app");
    EXPECT_EQ(result.removed, (std::vector<std::string>{"desktopMcp", "logs", "legacyBunDir", "appData"}));
    // home() still gives the real folder, so this proves that the brain's data survived although
    // its removal was requested.
    EXPECT_TRUE(fs::exists(m.home() / ".gbrain" / "config.json"));
    // Without the brain's data asked for, its steps are no part of it.
    Machine again;
    // A new machine is needed because the run above has already emptied the places outside the
    // home.
    again.fill();
    again.where.site.places.home = home;
    again.vars["HOME"] = home;
    // The list shrinks from eight steps to six: brainData and gbrainBin drop out and the rest keep
    // their order.
    EXPECT_EQ(uninstall_perform(again.where, false).failed[0],
              "home: HOME ist nicht gesetzt -- nicht entfernt: quickAction, textService, skillClaude, "
              "codexPrompt, codexMcp, app");
  }
}

}  // namespace
}  // namespace korvane::integrations
