/*
 * Installs LibreOffice through winget and writes the onboarding's example document. The
 * installation first looks for winget, then builds its command, runs it to the end and turns the
 * outcome into a German message. The document goes through one atomic write, into the private
 * temporary folder or one the caller names.
 */
#include "runtime/libreoffice.hpp"

#include <cerrno>

#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"

namespace korvane::runtime {
namespace {

constexpr std::string_view kInstalledText = "LibreOffice installiert (winget)";
constexpr std::string_view kDownloadSite = "https://de.libreoffice.org/download/";
constexpr std::size_t kDetailChars = 300;

// The closing question can be answered from the text itself, which gives the go-live date and the
// person responsible for the interface; an edit has to keep both in place.
constexpr std::string_view kExampleDocument =
    "# Statusnotiz Projekt Falkenstein (Beispiel)\n"
    "\n"
    "**Datum:** 12. März 2026\n"
    "**Autor:** Beispiel-Dokument für Korvane\n"
    "\n"
    "## Worum es geht\n"
    "Projekt Falkenstein migriert die Kundendaten aus dem Altsystem auf die neue Plattform. "
    "Der geplante Go-live ist der 30. Juni 2026.\n"
    "\n"
    "## Offene Punkte\n"
    "- Die Schnittstelle zum Abrechnungssystem ist noch nicht vollständig spezifiziert; "
    "verantwortlich ist Jonas Brandner.\n"
    "- Die Datenschutzprüfung muss bis zum 15. April 2026 abgeschlossen sein.\n"
    "- Budget: 120.000 Euro, davon sind 45 % bereits ausgegeben.\n"
    "\n"
    "## Entscheidungen\n"
    "- Die Migration erfolgt schrittweise statt als Umstellung auf einen Schlag.\n"
    "- Die Zielplattform ist bestätigt: die Cloud-Variante.\n"
    "\n"
    "*Dies ist ein Beispiel-Dokument. Frag dein Brain: Wann geht das Projekt live, und wer ist "
    "für die Schnittstelle zum Abrechnungssystem verantwortlich?*\n";

}  // namespace

std::optional<std::filesystem::path> winget_program() {
  // The override is asked first on every platform. An empty one stands for "winget is missing" and
  // ends the search, even on Windows where a real winget may exist.
  if (auto stand_in = platform::tool_override(platform::Tool::Winget)) {
    if (stand_in->empty()) return std::nullopt;
    return stand_in;
  }
  if (platform::os() == platform::Os::Windows) return platform::find_tool(platform::Tool::Winget);
  return std::nullopt;
}

platform::Command libreoffice_install_command(const std::filesystem::path& winget,
                                              std::string path_value) {
  platform::Command command;
  command.program = winget.string();
  // "-e" demands an exact match of the id, so no similarly named package is chosen. The two accept
  // flags answer the agreement prompts in advance, which a user could not see because the output
  // goes into pipes.
  command.args = {"install", "-e", "--id", "TheDocumentFoundation.LibreOffice",
                  "--accept-package-agreements", "--accept-source-agreements"};
  command.env.set("PATH", std::move(path_value));
  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  return command;
}

Result<std::string> install_libreoffice() {
  auto winget = winget_program();
  // No process was started here, so ENOENT supplies the text that a failed start of a missing
  // program would give.
  if (!winget) return fail("winget nicht ausfuehrbar: " + platform::os_error_text(ENOENT));
  int error_code = 0;
  auto child = platform::spawn(
      libreoffice_install_command(*winget, platform::process_env()("PATH").value_or("")),
      error_code);
  if (!child) return fail("winget nicht ausfuehrbar: " + platform::os_error_text(error_code));
  platform::RunOutput output = child->communicate();
  if (output.status.success()) return std::string(kInstalledText);
  // Decoding comes first so that the cut counts characters and not bytes, and trimming comes
  // before the cut so that leading blank lines do not use up the 300 characters.
  const std::string detail = utf8::cut_chars(utf8::trim(utf8::decode_lossy(output.err)), kDetailChars);
  return fail(
      "winget konnte LibreOffice nicht installieren. Falls winget fehlt oder blockiert ist, bitte "
      "manuell von " +
      std::string(kDownloadSite) + " herunterladen. Originalfehler: " + detail);
}

std::string_view example_document_text() { return kExampleDocument; }

Result<std::filesystem::path> create_example_document_in(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "Korvane-Beispiel.md";
  // `folder` must already exist, since the parent is not created; a missing one comes back as the
  // error of the write. Mode 0600 leaves the file to its owner alone.
  if (auto written = platform::write_file_atomic(file, kExampleDocument,
                                                 {.mode = 0600, .create_parent = false});
      !written) {
    return fail(written.error());
  }
  return file;
}

Result<std::filesystem::path> create_example_document() {
  auto folder = platform::private_temp_dir();
  if (!folder) return fail(folder.error());
  return create_example_document_in(*folder);
}

}  // namespace korvane::runtime
