/*
 * The two bundles are built as property-list trees in memory and then written as XML. The service
 * kind chooses the menu title, the accepted input and the shell script, and these must fit
 * together because the script reads its input in the way the action delivers it. The script text
 * comes from service_script both when a document is written and when service_script_xml renders it
 * for comparison, so the status check sees the same quoting and escaping as the file. The path
 * helpers climb from the running program to its bundle, and refuse when the folder layout does not
 * match.
 */
#include "integrations/service_bundles.hpp"

#include <cstdint>
#include <cstdio>
#include <sys/random.h>
#include <system_error>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/plist.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;
using platform::Plist;

// The values that differ between the two kinds and are spread over the service declaration, the
// action and the metadata. Keeping them in one place stops those parts from disagreeing.
struct ServiceTexts {
  const char* menu_title;
  const char* input_type;
  std::uint64_t input_method;
};

ServiceTexts texts_of(ServiceKind kind) {
  // Input method 1 goes with the script that reads its arguments, 0 with the one that reads
  // standard input. Change the method and service_script together. The menu title also occurs
  // inside the service's key in the registry header, so a new title needs a new key there, or the
  // switch would be set for another name.
  if (kind == ServiceKind::QuickAction) {
    return {"Korvane", "com.apple.Automator.fileSystemObject", 1};
  }
  return {"An Korvane senden", "com.apple.Automator.text", 0};
}

Plist strings(std::initializer_list<const char*> items) {
  Plist out = Plist::array();
  for (const char* item : items) out.ref().push(Plist::string(item));
  return out;
}

Plist info_plist(ServiceKind kind) {
  const auto texts = texts_of(kind);
  Plist service = Plist::dict()
                      .with("NSBackgroundColorName", Plist::string("background"))
                      .with("NSBackgroundSystemColorName", Plist::string("systemBlueColor"))
                      .with("NSIconName", Plist::string("NSActionTemplate"))
                      .with("NSMenuItem", Plist::dict().with("default", Plist::string(texts.menu_title)))
                      .with("NSMessage", Plist::string("runWorkflowAsService"));
  // The kind decides which selection offers the service: files under one key, text and URLs under
  // the other. Only one of the two keys is set.
  if (kind == ServiceKind::QuickAction) {
    service.ref().set("NSSendFileTypes", strings({"public.item"}));
  } else {
    service.ref().set("NSSendTypes", strings({"public.utf8-plain-text", "public.plain-text",
                                              "public.text", "NSStringPboardType", "public.url"}));
  }
  return Plist::dict().with("NSServices", Plist::array().with(std::move(service)));
}

Plist string_types() {
  return Plist::dict()
      .with("Container", Plist::string("List"))
      .with("Types", strings({"com.apple.cocoa.string"}));
}

Plist action(ServiceKind kind, std::string_view executable) {
  const auto texts = texts_of(kind);
  Plist accepts = Plist::dict()
                      .with("Container", Plist::string("List"))
                      .with("Optional", Plist::boolean(true))
                      .with("Types", strings({"com.apple.cocoa.string"}));
  Plist properties = Plist::dict();
  // These names repeat the keys of the parameters built below, each with an empty dictionary. A
  // parameter added there belongs in this list too.
  for (const char* key : {"COMMAND_STRING", "CheckedForUserDefaultShell", "inputMethod", "shell", "source"}) {
    properties.ref().set(key, Plist::dict());
  }
  Plist parameters = Plist::dict()
                         .with("COMMAND_STRING", Plist::string(service_script(kind, executable)))
                         .with("CheckedForUserDefaultShell", Plist::boolean(true))
                         .with("inputMethod", Plist::integer(texts.input_method))
                         .with("shell", Plist::string("/bin/zsh"))
                         .with("source", Plist::string(""));
  // Three fresh UUIDs go into each action, so two documents written for the same program differ. A
  // check for an up-to-date bundle therefore has to look for the script and cannot compare whole
  // files.
  return Plist::dict()
      .with("AMAccepts", std::move(accepts))
      .with("AMActionVersion", Plist::string("2.0.3"))
      .with("AMApplication", strings({"Automator"}))
      .with("AMParameterProperties", std::move(properties))
      .with("AMProvides", string_types())
      .with("ActionBundlePath", Plist::string("/System/Library/Automator/Run Shell Script.action"))
      .with("ActionName", Plist::string("Shell-Skript ausführen"))
      .with("ActionParameters", std::move(parameters))
      .with("BundleIdentifier", Plist::string("com.apple.RunShellScript"))
      .with("CFBundleVersion", Plist::string("2.0.3"))
      .with("CanShowSelectedItemsWhenRun", Plist::boolean(false))
      .with("CanShowWhenRun", Plist::boolean(true))
      .with("Category", strings({"AMCategoryUtilities"}))
      .with("Class Name", Plist::string("RunShellScriptAction"))
      .with("InputUUID", Plist::string(new_workflow_uuid()))
      .with("Keywords", Plist::array())
      .with("OutputUUID", Plist::string(new_workflow_uuid()))
      .with("UUID", Plist::string(new_workflow_uuid()))
      .with("UnlocalizedApplications", strings({"Automator"}))
      .with("arguments", Plist::dict());
}

Plist metadata(ServiceKind kind) {
  const auto texts = texts_of(kind);
  return Plist::dict()
      .with("applicationBundleIDsByPath", Plist::dict())
      .with("applicationPaths", Plist::array())
      .with("backgroundColorName", Plist::string("systemBlueColor"))
      .with("inputTypeIdentifier", Plist::string(texts.input_type))
      .with("outputTypeIdentifier", Plist::string("com.apple.Automator.nothing"))
      .with("presentationMode", Plist::integer(15))
      .with("processesInput", Plist::boolean(false))
      .with("serviceInputTypeIdentifier", Plist::string(texts.input_type))
      .with("serviceOutputTypeIdentifier", Plist::string("com.apple.Automator.nothing"))
      .with("serviceProcessesInput", Plist::boolean(false))
      .with("systemImageName", Plist::string("NSActionTemplate"))
      .with("useAutomaticInputType", Plist::boolean(false))
      .with("workflowTypeIdentifier", Plist::string("com.apple.Automator.servicesMenu"));
}

// The document holds exactly one action, so there is nothing to connect and the connectors stay
// empty.
Plist document(ServiceKind kind, std::string_view executable) {
  return Plist::dict()
      .with("AMApplicationBuild", Plist::string("523"))
      .with("AMApplicationVersion", Plist::string("2.10"))
      .with("AMDocumentVersion", Plist::string("2"))
      .with("actions", Plist::array().with(Plist::dict().with("action", action(kind, executable))))
      .with("connectors", Plist::dict())
      .with("workflowMetaData", metadata(kind));
}

// The XML is complete before the file is touched, so a failed conversion leaves an earlier file as
// it was. The parent folder must already exist, which write_service_workflow sees to.
Status write_plist(const fs::path& file, const Plist& root) {
  auto xml = platform::plist_to_xml(root.ref());
  if (!xml) return Error{xml.error()};
  return platform::write_file_atomic(file, *xml, {.mode = 0644, .create_parent = false});
}

}  // namespace

fs::path quick_action_bundle_path(const Places& places) {
  return places.home / "Library" / "Services" / "Korvane.workflow";
}

fs::path text_service_bundle_path(const Places& places) {
  return places.home / "Library" / "Services" / "Korvane Text.workflow";
}

fs::path service_bundle_path(const Places& places, ServiceKind kind) {
  return kind == ServiceKind::QuickAction ? quick_action_bundle_path(places)
                                          : text_service_bundle_path(places);
}

fs::path pdf_services_dir(const Places& places) { return places.home / "Library" / "PDF Services"; }

fs::path service_document_path(const fs::path& bundle) { return bundle / "Contents" / "document.wflow"; }

Result<std::string> current_executable_path(const Site& site) {
  // Calling an empty std::function would throw, so a site without a program function is treated
  // like one whose program was not found.
  const auto program = site.program ? site.program() : fs::path();
  if (program.empty()) return fail("Programmpfad nicht ermittelbar");
  return path_text(program);
}

Result<fs::path> app_bundle_path_of(const fs::path& program) {
  // Rust-like parents: the root and the empty path have none.
  auto parent = [](const fs::path& path) -> std::optional<fs::path> {
    if (path.empty() || path == path.root_path()) return std::nullopt;
    return path.parent_path();
  };
  std::optional<fs::path> level = program;
  // Three steps lead from /Applications/Korvane.app/Contents/MacOS/Korvane over MacOS and Contents
  // to /Applications/Korvane.app. The loop ends early when a level has no parent, and level is
  // then empty.
  for (int i = 0; i < 3 && level; ++i) level = parent(*level);
  const std::string name = level ? level->filename().string() : std::string();
  const auto dot = name.rfind('.');
  // Only the part after the last dot counts, and case matters: "Korvane.app.bak" and "Korvane.APP"
  // are both refused. A dot at position 0 is refused as well, so a folder named just ".app" is no
  // bundle.
  if (!level || level->empty() || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app") {
    return fail("App-Bundle-Pfad nicht auflösbar");
  }
  return *level;
}

Result<fs::path> app_bundle_path(const Site& site) {
  // Serves as the check that a program is known. The climb then uses the undecoded path, because
  // the text form may differ from the name on disk.
  auto program = current_executable_path(site);
  if (!program) return Error{program.error()};
  return app_bundle_path_of(site.program());
}

std::string new_workflow_uuid() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // One call may deliver fewer bytes than asked for, so the loop continues behind those already
  // filled.
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  // The upper half of byte 6 becomes the version digit 4 and the lower half stays random: 0xAB
  // turns into 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the standard variant: 0xFF turns into 0xBF, so this
  // group starts with 8, 9, A or B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives groups of 4, 2, 2, 2 and 6 bytes, twice as many
    // digits each.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    out += hex;
  }
  return out;
}

std::string service_script(ServiceKind kind, std::string_view executable) {
  const std::string program = shell_quoted(executable);
  if (kind == ServiceKind::QuickAction) {
    // "$@" passes each selected file as one argument, even with spaces in its name. The program
    // runs in the background with its output discarded, so the service returns at once and reports
    // success whatever the program does.
    return program + " \"$@\" >/dev/null 2>&1 &\nexit 0\n";
  }
  // The text travels in a temporary file, not on the command line. The command substitution drops
  // trailing line feeds, and printf with '%s' writes the rest without interpreting backslashes or
  // percent signs. The script does not delete the file, since the background program may not have
  // read it yet.
  return "INPUT=\"$(cat)\"\n"
         "TMP=\"$(mktemp \"${TMPDIR:-/tmp}/korvane-share.XXXXXX\")\"\n"
         "printf '%s' \"$INPUT\" > \"$TMP\"\n" +
         program + " --push-shared-text \"$TMP\" >/dev/null 2>&1 &\nexit 0\n";
}

std::string service_script_xml(ServiceKind kind, std::string_view executable) {
  // The same writer as for the document does the escaping, so an "&" in the script appears here as
  // it does in the file.
  auto xml = platform::plist_to_xml(Plist::string(service_script(kind, executable)).ref());
  if (!xml) return {};
  const auto begin = xml->find("<string>");
  const auto end = xml->rfind("</string>");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  // 9 is the length of "</string>", so the closing tag is included: with begin 10 and end 50, the
  // 49 characters from 10 to 58 are returned.
  return xml->substr(begin, end + 9 - begin);
}

Status write_service_workflow(ServiceKind kind, const fs::path& bundle, std::string_view executable) {
  const auto contents = bundle / "Contents";
  std::error_code ec;
  fs::create_directories(contents, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // The declaration is written first, and the document only if that worked. The status check reads
  // the document alone, so a failure in between leaves the service reported as missing or with its
  // earlier document.
  if (auto status = write_plist(contents / "Info.plist", info_plist(kind)); !status) return status;
  return write_plist(contents / "document.wflow", document(kind, executable));
}

}  // namespace korvane::integrations
