/*
 * Checks the macOS integrations from end to end: service bundles, their entries in the pasteboard
 * server's domain, the link in the PDF services folder and the shell line for sharing. Bundle and
 * script tests work on temporary folders and run the generated shell text with a real `sh`, where
 * a recording program notes what reached it. Registry tests keep a PbsStandIn alive around the
 * calls, then read its domain file and call logs. Site tests build a ServiceSite, which supplies a
 * temporary home, the running program's path and the platform. Most error texts are compared word
 * for word, so a reworded message has to change here too.
 */
#include "integrations/services.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>

#include "integrations/print_share.hpp"
#include "integrations/service_bundles.hpp"
#include "integrations/services_registry.hpp"
#include "platform/process.hpp"
#include "unit/integrations/services_fixture.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;
using korvane::testing::eventually;
using korvane::testing::fixture_path;
using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;
using testing::PbsStandIn;
using testing::SiteFixture;
using testing::write;
using testing::write_script;

// Matches a version 4 UUID in upper case that is the whole content of a string element: the third
// group starts with 4, the fourth with 8, 9, A or B. Capture 1 leaves out the tags. An id in
// another form would be neither counted nor masked, and the comparison with the golden document
// would fail.
const std::regex kUuid("<string>([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})</string>");

// Keeps document order and duplicates, so a caller can tell three ids from three different ids.
std::vector<std::string> uuids_in(const std::string& text) {
  std::vector<std::string> out;
  // The default-constructed `end` is the end-of-sequence iterator. The matches point into `text`,
  // so the id is copied into `out` as a string of its own.
  for (std::sregex_iterator it(text.begin(), text.end(), kUuid), end; it != end; ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// A program that cannot be run, or goes over the wait limit, is recorded as a failed expectation
// and gives an empty RunOutput, so the calling test goes on. A nonzero exit status is not judged
// here; callers that depend on it check `status` themselves.
platform::RunOutput run_tool(const std::string& program, std::vector<std::string> args,
                             std::optional<std::string> input = std::nullopt) {
  platform::Command command;
  command.program = program;
  command.args = std::move(args);
  // Standard input becomes a pipe only when there is text to send; otherwise the command keeps its
  // default.
  if (input) command.in = platform::Stdio::Pipe;
  auto ran = platform::run(command, {.input = input, .timeout = korvane::testing::kWaitLimit});
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
  return ran.ok() ? *ran : platform::RunOutput{};
}

// A program file that records its arguments, one per line, and the content of a file named by
// its last argument, in `record`.
void write_recording_program(const fs::path& program, const fs::path& record) {
  // The record is built under a `.part` name and renamed at the end, so a test waiting for it to
  // exist does not read half of it. The eval line fetches the last argument: with three arguments
  // it runs `last=${3}`. When that names no file, the record holds just the bracketed arguments.
  write_script(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " +
                            shell_quoted(record.string() + ".part") +
                            "\neval \"last=\\${$#}\"\n[ -f \"$last\" ] && cat \"$last\" >> " +
                            shell_quoted(record.string() + ".part") + "\nmv " +
                            shell_quoted(record.string() + ".part") + " " +
                            shell_quoted(record.string()) + "\n");
}

// A folder name that breaks every unquoted or double-quoted use in a shell.
const std::string kHostileFolder = "we'ird \"$HOME\" `id` $(id) & co";

// Each bundle is written twice over the same folder. The second run has to replace both generated
// files, draw new ids and leave a file it did not write alone.
TEST(ServiceBundles, WriteGoldenDocumentsWithFreshUuidsAndKeepTheUsersFiles) {
  ScopedTempDir dir;
  for (auto kind : {ServiceKind::QuickAction, ServiceKind::TextService}) {
    const bool quick = kind == ServiceKind::QuickAction;
    SCOPED_TRACE(quick ? "quick action" : "text service");
    const auto bundle = dir.path() / (quick ? "Korvane.workflow" : "Korvane Text.workflow");
    // Lies there before the first write, so `Contents` already exists and holds something foreign
    // both times.
    write(bundle / "Contents" / "notes.txt", "mine");
    const std::string program = "/Applications/Korvane.app/Contents/MacOS/korvane";
    ASSERT_TRUE(write_service_workflow(kind, bundle, program).ok());
    // Has to be read before the second write replaces it, as its ids are compared with the later
    // ones below.
    const auto first = read_file(bundle / "Contents" / "document.wflow");
    ASSERT_TRUE(write_service_workflow(kind, bundle, program).ok());
    const auto document = read_file(bundle / "Contents" / "document.wflow");
    const auto info = read_file(bundle / "Contents" / "Info.plist");

    const auto before = uuids_in(first), after = uuids_in(document);
    // Three ids are expected, all different from one another, and none carried over from the first
    // write.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), 3u);
    for (const auto& uuid : after) {
      EXPECT_EQ(std::count(before.begin(), before.end(), uuid), 0) << uuid;
    }
    // The ids change with every write, so they are replaced by a fixed word; everything else in
    // the document must equal the golden file byte for byte. Info.plist is compared as it is, so
    // nothing in it may vary between runs.
    const auto masked = std::regex_replace(document, kUuid, "<string>UUID</string>");
    const std::string golden = quick ? "quick_action" : "text_service";
    EXPECT_EQ(masked, read_file(fixture_path("services/" + golden + ".document.wflow")));
    EXPECT_EQ(info, read_file(fixture_path("services/" + golden + ".Info.plist")));
    EXPECT_EQ(read_file(bundle / "Contents" / "notes.txt"), "mine");
    for (const char* file : {"document.wflow", "Info.plist"}) {
      const auto path = (bundle / "Contents" / file).string();
      // With `--noout` xmllint just parses, so its exit status says whether the file is
      // well-formed XML.
      EXPECT_TRUE(run_tool("xmllint", {"--noout", path}).status.success()) << file;
      EXPECT_NE(run_tool("plistutil", {"-i", path, "-f", "bin"}).out.substr(0, 8), "") << file;
    }
  }
}

// A plain file takes the place of the `Contents` folder, so the folder cannot be made. The write
// must report the system's error and leave that file's bytes as they were.
TEST(ServiceBundles, ContentsAsAFileFailsAndWritesNothing) {
  ScopedTempDir dir;
  const auto bundle = dir.path() / "Korvane.workflow";
  write(bundle / "Contents", "a file");
  auto written = write_service_workflow(ServiceKind::QuickAction, bundle, "/p/korvane");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
  EXPECT_EQ(read_file(bundle / "Contents"), "a file");
}

TEST(ServiceBundles, ScriptsHandTheFilesAndTheTextOverUnchanged) {
  ScopedTempDir dir;
  // The folder's name holds both kinds of quotes, a variable, two command substitutions and an
  // ampersand. If the script quoted the path wrongly, the shell would expand or split it and the
  // program would not be found.
  const auto program = dir.path() / kHostileFolder / "korvane";
  const auto record = dir.path() / "record";
  write_recording_program(program, record);
  const auto temp = dir.path() / "tmp";
  // Made first because TMPDIR names it when the script runs.
  fs::create_directories(temp);

  // The text service: the text on standard input, percent signs and a leading hyphen kept,
  // trailing line feeds dropped by the shell.
  const std::string text = "-x 100% %s %d \\n 'quoted' \"double\" $HOME\n\n";
  // Built by hand instead of through run_tool, which has no way to set an environment variable.
  platform::Command sh;
  sh.program = "sh";
  sh.args = {"-c", service_script(ServiceKind::TextService, program.string())};
  sh.env.set("TMPDIR", temp.string());
  sh.in = platform::Stdio::Pipe;
  auto ran = platform::run(sh, {.input = text, .timeout = korvane::testing::kWaitLimit});
  ASSERT_TRUE(ran.ok() && ran->status.success());
  // The script's own exit is not taken as proof that the program has finished, so the test waits
  // for the renamed record.
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  const auto got = read_file(record);
  EXPECT_EQ(got.substr(0, got.find('\n')), "[--push-shared-text]");
  EXPECT_NE(got.find("korvane-share."), std::string::npos);
  // The record reads `[--push-shared-text]`, then the bracketed share file's path, then that
  // file's content. The search finds the `]` and line feed that close the path and steps over
  // both, which leaves the text alone.
  EXPECT_EQ(got.substr(got.find("]\n", got.find("korvane-share.")) + 2),
            "-x 100% %s %d \\n 'quoted' \"double\" $HOME");
  // Without this the wait in the second half would end at once on the old record.
  fs::remove(record);

  // The quick action: every selected file one argument.
  sh.args = {"-c", service_script(ServiceKind::QuickAction, program.string()), "sh", "/a b/c.pdf",
             "-n", "$x"};
  // The quick action gets its input as arguments, so standard input is closed off instead of
  // piped.
  sh.in = platform::Stdio::Null;
  ran = platform::run(sh, {.input = std::nullopt, .timeout = korvane::testing::kWaitLimit});
  ASSERT_TRUE(ran.ok() && ran->status.success());
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  // The word `sh` after the script text becomes `$0`, so the files start at `$1` and it does not
  // show up here. The space, the leading hyphen and the dollar sign come through literally.
  EXPECT_EQ(read_file(record), "[/a b/c.pdf]\n[-n]\n[$x]\n");
}

// The rows also fix two details: the suffix is compared with case, so `.APP` is refused, and a
// folder called just `.app`, with no name before the dot, does not count.
TEST(ServiceBundles, AppBundlePathNeedsAnAncestorNamedDotApp) {
  const struct {
    const char* program;
    const char* bundle;  // empty: fails
  } rows[] = {
      {"/Applications/Korvane.app/Contents/MacOS/korvane", "/Applications/Korvane.app"},
      {"/Applications/Korvane.APP/Contents/MacOS/korvane", ""},
      {"/Applications/.app/Contents/MacOS/korvane", ""},
      {"/opt/korvane/bin/korvane", ""},
      {"/Contents/MacOS/korvane", ""},
      {"/korvane", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    auto bundle = app_bundle_path_of(row.program);
    // Looks at the first character: an empty string starts with its terminating zero and so takes
    // the failure branch.
    if (*row.bundle) {
      ASSERT_TRUE(bundle.ok());
      EXPECT_EQ(*bundle, fs::path(row.bundle));
    } else {
      ASSERT_FALSE(bundle.ok());
      EXPECT_EQ(bundle.error(), "App-Bundle-Pfad nicht auflösbar");
    }
  }
}

TEST(ServicesRegistry, EnablingReplacesInPlaceOrAppendsAndKeepsEveryOtherValue) {
  const std::string key(kQuickActionServiceKey);
  // Keys of NSServicesStatus after each step, in the domain's order.
  auto status_keys = [](const fs::path& domain) {
    // plistlib keeps the file's key order, so the joined line shows where an entry stands. `print`
    // adds the line feed that the expected texts end in, and a domain without the status gives an
    // empty line.
    return run_tool(korvane::testing::python3(),
                    {"-c",
                     "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'));"
                     "print('|'.join(d.get('NSServicesStatus', {})))",
                     domain.string()})
        .out;
  };
  PbsStandIn pbs;
  // Put in place before the first call, so the export already finds an entry for this key between
  // two others.
  fs::copy_file(fixture_path("services/pbs_every_type.plist"), pbs.domain);
  ASSERT_TRUE(enable_service_in_pbs(key, true).ok());
  // The key is still in the middle. Removing and adding it again would have moved it behind
  // `com.later`.
  EXPECT_EQ(status_keys(pbs.domain), "com.other - Other - doIt|" + key + "|com.later - Later - run\n");
  // `bplist00` is the signature at the start of a binary property list.
  EXPECT_EQ(read_file(pbs.domain).substr(0, 8), "bplist00");
  // The entry is the enabled form, whole; everything else is what the fixture holds.
  const auto compare = run_tool(
      korvane::testing::python3(),
      {"-c",
       "import plistlib,sys\n"
       "a=plistlib.load(open(sys.argv[1],'rb')); b=plistlib.load(open(sys.argv[2],'rb'))\n"
       "e=b['NSServicesStatus'].pop(sys.argv[3]); a['NSServicesStatus'].pop(sys.argv[3])\n"
       "print(e == {'enabled_context_menu': True, 'enabled_services_menu': True,"
       " 'presentation_modes': {'ContextMenu': True, 'FinderPreview': True, 'ServicesMenu': True,"
       " 'TouchBar': False}}, list(e['presentation_modes']), a == b, list(a) == list(b))\n",
       fixture_path("services/pbs_every_type.plist").string(), pbs.domain.string(), key});
  // The four answers are: the entry equals the enabled form, its modes are in this order, all
  // other values are equal once the entry is taken out of both, and the top-level keys kept their
  // order. Order is printed separately because Python's `==` on dictionaries ignores it.
  EXPECT_EQ(compare.out, "True ['ContextMenu', 'FinderPreview', 'ServicesMenu', 'TouchBar'] True True\n")
      << compare.err;

  // Disabling removes it; the other service is appended at the end.
  ASSERT_TRUE(enable_service_in_pbs(key, false).ok());
  // The domain has no entry for this key yet, so it goes to the end instead of replacing one.
  ASSERT_TRUE(enable_service_in_pbs(kTextServiceServiceKey, true).ok());
  EXPECT_EQ(status_keys(pbs.domain),
            "com.other - Other - doIt|com.later - Later - run|" + std::string(kTextServiceServiceKey) + "\n");
  // Three changes give three pairs of one export and one import, and one rescan each; disabling
  // goes the same way as enabling.
  EXPECT_EQ(read_file(pbs.calls), std::string("export pbs -\nimport pbs -\n") + "export pbs -\nimport pbs -\n" +
                                      "export pbs -\nimport pbs -\n");
  EXPECT_EQ(read_file(pbs.rescans), "-update\n-update\n-update\n");
}

TEST(ServicesRegistry, ExportFormsAndFailures) {
  const struct {
    const char* name;
    const char* export_mode;
    int import_exit;
    const char* domain;  // XML written as the domain file; empty: none
    bool enable;
    const char* error;   // empty: success
    bool imported;
    const char* status_keys;
  } rows[] = {
      {"binary export, no status yet, disable", "binary", 0, "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>",
       false, "", true, ""},
      {"XML export, no status yet, enable", "xml", 0, "", true, "", true, "(null) - Korvane - runWorkflowAsService"},
      {"empty export", "empty", 0, "", true, "pbs-Export unlesbar: leere Eingabe", false, nullptr},
      {"root is an array", "raw", 0, "<plist version=\"1.0\"><array/></plist>", true,
       "pbs-Export hat unerwartetes Format", false, nullptr},
      {"status is a string", "raw", 0,
       "<plist version=\"1.0\"><dict><key>NSServicesStatus</key><string>x</string></dict></plist>", true,
       "NSServicesStatus hat unerwartetes Format", false, nullptr},
      {"import fails", "raw", 1, "", true, "defaults import pbs fehlgeschlagen", true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PbsStandIn pbs(row.export_mode, row.import_exit);
    // Rows without XML leave the domain file absent.
    if (*row.domain) write(pbs.domain, row.domain);
    auto status = enable_service_in_pbs(kQuickActionServiceKey, row.enable);
    if (*row.error) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), row.error);
      // A failure at any step, the import included, must not lead to a rescan.
      EXPECT_EQ(read_file(pbs.rescans), "");
    } else {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(read_file(pbs.rescans), "-update\n");
    }
    // Kept apart from success: a failing import was still attempted, while an unreadable or
    // wrongly shaped export must stop before the import, so the domain is not overwritten.
    EXPECT_EQ(read_file(pbs.calls).find("import") != std::string::npos, row.imported);
    // A null pointer skips the look at the domain, an empty string asks for NSServicesStatus
    // alone, and a text asks for that key as well.
    if (row.status_keys) {
      const auto xml = pbs.domain_xml();
      EXPECT_NE(xml.find("<key>NSServicesStatus</key>"), std::string::npos) << xml;
      if (*row.status_keys) {
        EXPECT_NE(xml.find(std::string("<key>") + row.status_keys + "</key>"), std::string::npos) << xml;
      }
      if (*row.domain) {
        // The value that was there before must survive the export and import.
        EXPECT_NE(xml.find("<key>a</key>"), std::string::npos) << xml;
      }
    }
  }
}

// A macOS site (unless `os` says otherwise) whose program lies at `program`, below a temporary
// home.
struct ServiceSite : SiteFixture {
  // Read anew whenever the site asks for its program, through the function set in the constructor.
  fs::path program_file;
  explicit ServiceSite(const std::string& program = "/Applications/Korvane.app/Contents/MacOS/korvane",
                       platform::Os os = platform::Os::MacOS)
      : program_file(program) {
    site.os = os;
    // The function holds `this`, as do those of SiteFixture, so a ServiceSite has to stay where it
    // was built; the tests make it in place and do not copy it.
    site.program = [this] { return program_file; };
  }
};

// `installed` says that a bundle's document is there, `current` that it also starts the running
// program. Two rows guard the comparison: `korvane-old` must not pass as `korvane`, and a path
// with an ampersand and quotes must be recognised in its escaped form.
TEST(Services, StatusTellsAServiceWrittenForThisProgramFromOthers) {
  const struct {
    const char* name;
    const char* written_for;  // the program the bundle was written for; empty: no bundle
    bool document_is_folder;
    const char* running;
    bool installed, current;
  } rows[] = {
      {"no bundle", "", false, "/opt/k/korvane", false, false},
      {"written for this program", "/opt/k/korvane", false, "/opt/k/korvane", true, true},
      {"another path", "/opt/old/korvane", false, "/opt/k/korvane", true, false},
      {"a path that only starts like ours", "/opt/k/korvane-old", false, "/opt/k/korvane", true, false},
      {"an ampersand and quotes", "/opt/R&D \"x\"/it's/korvane", false, "/opt/R&D \"x\"/it's/korvane", true, true},
      {"the document is a folder", "", true, "/opt/k/korvane", false, false},
  };
  for (const auto& row : rows) {
    for (auto kind : {ServiceKind::QuickAction, ServiceKind::TextService}) {
      SCOPED_TRACE(std::string(row.name) + (kind == ServiceKind::QuickAction ? " (quick action)" : " (text)"));
      ServiceSite fx(row.running);
      const auto bundle = service_bundle_path(fx.site.places, kind);
      if (*row.written_for) {
        ASSERT_TRUE(write_service_workflow(kind, bundle, row.written_for).ok());
      }
      // Something exists at the document's path but cannot be read as one, which counts as not
      // installed.
      if (row.document_is_folder) fs::create_directories(service_document_path(bundle));
      const auto status = service_status(fx.site, kind);
      EXPECT_EQ(status.installed, row.installed);
      EXPECT_EQ(status.current, row.current);
    }
  }
  // The other service's bundle does not count.
  ServiceSite fx("/opt/k/korvane");
  // A text service's bundle is put at the quick action's path. The program matches but the kind
  // does not, so it is not current.
  ASSERT_TRUE(write_service_workflow(ServiceKind::TextService, quick_action_bundle_path(fx.site.places),
                                     "/opt/k/korvane").ok());
  EXPECT_FALSE(service_status(fx.site, ServiceKind::QuickAction).current);
  EXPECT_EQ(to_json(ServiceStatus{true, false}).dump(), R"({"installed":true,"current":false})");
}

TEST(Services, InstallWithoutDefaultsKeepsTheBundleAndSaysHowToSwitchItOn) {
  ServiceSite fx("/opt/k/korvane");
  // An override with no path makes the tool count as absent, which is where the `os error 2` in
  // the messages comes from.
  platform::ScopedToolOverride no_defaults(platform::Tool::Defaults, std::nullopt);
  platform::ScopedToolOverride no_pbs(platform::Tool::Pbs, std::nullopt);
  auto quick = install_service(fx.site, ServiceKind::QuickAction);
  ASSERT_FALSE(quick.ok());
  EXPECT_EQ(quick.error(),
            "Schnellaktion installiert, aber Freischaltung fehlgeschlagen: No such file or directory (os error 2). "
            "Bitte in Systemeinstellungen \u2192 Tastatur \u2192 Kurzbefehle \u2192 Dienste 'Korvane' aktivieren.");
  auto text = install_service(fx.site, ServiceKind::TextService);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(),
            "Dienst installiert, aber Freischaltung fehlgeschlagen: No such file or directory (os error 2). "
            "Bitte in Systemeinstellungen \u2192 Tastatur \u2192 Kurzbefehle \u2192 Dienste 'An Korvane senden' "
            "aktivieren.");
  for (auto kind : {ServiceKind::QuickAction, ServiceKind::TextService}) {
    const auto status = service_status(fx.site, kind);
    // The failed install still left a complete bundle, so switching the service on by hand is
    // enough.
    EXPECT_TRUE(status.installed && status.current);
    // Removing ignores the failed switch-off.
    EXPECT_TRUE(remove_service(fx.site, kind).ok());
    EXPECT_FALSE(fs::exists(service_bundle_path(fx.site.places, kind)));
  }

  ServiceSite nowhere;
  // An empty path stands for a program whose place is unknown. The install must stop before it
  // creates even the `Library` folder.
  nowhere.site.program = [] { return fs::path(); };
  auto failed = install_service(nowhere.site, ServiceKind::QuickAction);
  EXPECT_EQ(failed.error(), "Programmpfad nicht ermittelbar");
  EXPECT_FALSE(fs::exists(nowhere.site.places.home / "Library"));
}

TEST(Services, InstallAndRemoveWithTheRegistry) {
  ServiceSite fx("/opt/k/korvane");
  PbsStandIn pbs;
  ASSERT_TRUE(install_service(fx.site, ServiceKind::TextService).ok());
  EXPECT_NE(pbs.domain_xml().find(std::string("<key>") + std::string(kTextServiceServiceKey)), std::string::npos);
  EXPECT_EQ(read_file(pbs.rescans), "-update\n");

  // A bundle the system refuses to delete: the error comes back and nothing is rescanned.
  const auto services = text_service_bundle_path(fx.site.places).parent_path();
  ::chmod(services.c_str(), 0500);
  // Deleting an entry needs write permission on its parent folder, which mode 0500 takes away. The
  // mode is put back right after the call, before an assertion can end the test.
  auto refused = remove_service(fx.site, ServiceKind::TextService);
  ::chmod(services.c_str(), 0700);
  // Root is not bound by the permission bits, so the deletion is not refused there and these
  // checks are skipped.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
    // The switch-off ran and rescanned; the refused deletion adds no rescan.
    EXPECT_EQ(read_file(pbs.rescans), "-update\n-update\n");
  }

  // No bundle: the switch-off and the rescan still happen.
  ASSERT_TRUE(remove_service(fx.site, ServiceKind::TextService).ok());
  // Called twice so that at least the second call finds no bundle and must still succeed.
  ASSERT_TRUE(remove_service(fx.site, ServiceKind::TextService).ok());
  EXPECT_FALSE(fs::exists(text_service_bundle_path(fx.site.places)));
  EXPECT_EQ(pbs.domain_xml().find(std::string(kTextServiceServiceKey)), std::string::npos);
}

TEST(ShareShortcut, TheLineQuotesBothPathsAsOneWordEach) {
  auto line = share_shortcut_command_for("/Apps/it's $5/Korvane.app/Contents/MacOS/korvane");
  ASSERT_TRUE(line.ok());
  // `$HOME` and `$PATH` in the first line are left for the shell to expand, while `$5` sits in
  // single quotes and stays literal. The quote in `it's` closes the quoting, adds an escaped quote
  // and opens it again. `Resources` is looked for beside the program's folder, that is, two levels
  // above the program.
  EXPECT_EQ(*line,
            "export PATH=\"$HOME/.bun/bin:/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:$PATH\"\n"
            "'/Apps/it'\\''s $5/Korvane.app/Contents/Resources/python/bin/python3' "
            "'/Apps/it'\\''s $5/Korvane.app/Contents/Resources/vessik.py' --push-shared");
  // Both have too few folders above them to reach `Resources`.
  for (const char* shallow : {"/korvane", "korvane"}) {
    auto failed = share_shortcut_command_for(shallow);
    ASSERT_FALSE(failed.ok()) << shallow;
    EXPECT_EQ(failed.error(), "Engine-Pfad im Bundle nicht auflösbar");
  }
  // The shortest path that works: from `/bin/korvane` two steps up end at the root.
  EXPECT_TRUE(share_shortcut_command_for("/bin/korvane").ok());

  // The shell starts the interpreter with both paths unchanged.
  ScopedTempDir dir;
  const auto contents = dir.path() / kHostileFolder / "Contents";
  const auto record = dir.path() / "record";
  write_recording_program(contents / "Resources/python/bin/python3", record);
  auto real = share_shortcut_command_for(contents / "MacOS" / "korvane");
  ASSERT_TRUE(real.ok());
  auto ran = run_tool("sh", {"-c", *real});
  ASSERT_TRUE(ran.status.success()) << ran.err;
  EXPECT_EQ(read_file(record), "[" + (contents / "Resources/vessik.py").string() + "]\n[--push-shared]\n");
}

TEST(PrintService, StatusInstallAndRemove) {
  const struct {
    const char* name;
    const char* entry;  // "", "file", "elsewhere", "bundle"
    bool installed, current;
  } rows[] = {
      {"nothing", "", false, false},
      {"a file", "file", true, false},
      {"a link elsewhere", "elsewhere", true, false},
      {"a link to the bundle", "bundle", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceSite fx;
    const auto entry = print_service_entry(fx.site.places);
    const std::string kind = row.entry;
    fs::create_directories(entry.parent_path());
    const fs::path elsewhere = fx.dir.path() / "elsewhere";
    // The link's target has content, so a removal that followed the link would show.
    write(elsewhere, "keep");
    if (kind == "file") write(entry, "x");
    if (kind == "elsewhere") fs::create_symlink(elsewhere, entry);
    if (kind == "bundle") fs::create_symlink("/Applications/Korvane.app", entry);
    const auto status = print_service_status(fx.site);
    EXPECT_EQ(status.installed, row.installed);
    EXPECT_EQ(status.current, row.current);
    // Must succeed for every row, also when there is no entry.
    ASSERT_TRUE(remove_print_service(fx.site).ok());
    struct stat info {};
    // lstat looks at the link itself. The bundle row's target need not exist on the test machine,
    // and `fs::exists` would then report a link left behind as gone.
    EXPECT_NE(::lstat(entry.c_str(), &info), 0);
    EXPECT_EQ(read_file(elsewhere), "keep");
  }

  // A real folder there cannot be removed as a file.
  ServiceSite fx;
  fs::create_directories(print_service_entry(fx.site.places) / "inside");
  EXPECT_FALSE(remove_print_service(fx.site).ok());

  // Outside an application bundle the install stops first and creates nothing; inside one it
  // checks the folders, then says the platform lacks it.
  ServiceSite loose_program("/opt/korvane/bin/korvane");
  // Answers for HOME alone, so the inbox can only be placed below the temporary home.
  auto inbox = capture::SourceEnv{platform::Os::Linux, [&](const char* name) -> std::optional<std::string> {
                                    if (std::string(name) == "HOME") return loose_program.site.places.home.string();
                                    return std::nullopt;
                                  }};
  EXPECT_EQ(install_print_service(loose_program.site, inbox).error(), "App-Bundle-Pfad nicht auflösbar");
  EXPECT_FALSE(fs::exists(pdf_services_dir(loose_program.site.places)));
  ServiceSite mac_program;
  // Points HOME at the second site before its install, which gets far enough to create folders.
  inbox.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return mac_program.site.places.home.string();
    return std::nullopt;
  };
  EXPECT_EQ(install_print_service(mac_program.site, inbox).error(),
            "PDF-Dienst wird auf dieser Plattform noch nicht unterstuetzt");
  // The folder is made before the install gives up, but no entry is put into it.
  EXPECT_TRUE(fs::is_directory(pdf_services_dir(mac_program.site.places)));
  EXPECT_FALSE(fs::exists(print_service_entry(mac_program.site.places)));
}

// Off macOS nothing reads a service bundle or the PDF services folder: no status reads
// installed, even over a bundle an older version left, no install writes below the home
// folder, and removing still clears what was left.
TEST(Services, OffMacOSNothingIsInstalledOrWrittenAndLeftoversCanGo) {
  for (auto os : {platform::Os::Linux, platform::Os::Windows}) {
    SCOPED_TRACE(os == platform::Os::Linux ? "Linux" : "Windows");
    const std::string program = "/Applications/Korvane.app/Contents/MacOS/korvane";
    ServiceSite fx(program, os);
    PbsStandIn pbs;  // the registry would answer: the refusal must not depend on its absence
    const struct {
      ServiceKind kind;
      const char* refusal;
    } services[] = {
        {ServiceKind::QuickAction, "Schnellaktion wird auf dieser Plattform nicht unterstützt"},
        {ServiceKind::TextService, "Dienst wird auf dieser Plattform nicht unterstützt"},
    };
    for (const auto& service : services) {
      auto installed = install_service(fx.site, service.kind);
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error(), service.refusal);
    }
    const auto home = fx.site.places.home;
    auto print = install_print_service(fx.site, capture::SourceEnv{os, [&](const char* name) -> std::optional<std::string> {
                                         if (std::string(name) == "HOME") return home.string();
                                         return std::nullopt;
                                       }});
    EXPECT_EQ(print.error(), "PDF-Dienst wird auf dieser Plattform noch nicht unterstuetzt");
    EXPECT_FALSE(fs::exists(home / "Library"));
    EXPECT_FALSE(fs::exists(home / "Korvane Inbox"));
    EXPECT_FALSE(fs::exists(pbs.domain));

    auto share = share_shortcut_command(fx.site);
    ASSERT_FALSE(share.ok());
    EXPECT_EQ(share.error(), "Teilen-Kurzbefehl wird auf dieser Plattform nicht unterstützt");

    // What an older version wrote reads as not installed, and removing clears it without
    // running the registry's tools.
    for (const auto& service : services) {
      const auto bundle = service_bundle_path(fx.site.places, service.kind);
      // Written directly, as install_service refuses on these platforms.
      ASSERT_TRUE(write_service_workflow(service.kind, bundle, program).ok());
      const auto status = service_status(fx.site, service.kind);
      EXPECT_FALSE(status.installed || status.current);
      EXPECT_TRUE(remove_service(fx.site, service.kind).ok());
      EXPECT_FALSE(fs::exists(bundle));
    }
    // Covers the whole round, the refused installs as well as the removals: neither tool was
    // started.
    EXPECT_FALSE(fs::exists(pbs.calls));
    EXPECT_FALSE(fs::exists(pbs.rescans));
    fs::create_directories(pdf_services_dir(fx.site.places));
    fs::create_symlink("/Applications/Korvane.app", print_service_entry(fx.site.places));
    const auto status = print_service_status(fx.site);
    // On macOS the same link for the same program reads as installed and current; here the
    // platform alone decides.
    EXPECT_FALSE(status.installed || status.current);
    EXPECT_TRUE(remove_print_service(fx.site).ok());
    struct stat info {};
    EXPECT_NE(::lstat(print_service_entry(fx.site.places).c_str(), &info), 0);
  }
}

TEST(ShareShortcut, OpeningShortcutsRunsNothingOffMacOS) {
  auto opened = open_shortcuts_app(platform::Os::Linux);
  ASSERT_FALSE(opened.ok());
  // The text is the system's error for a program that does not exist.
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane::integrations
