/*
 * Builds a plain-text report in two stages: `gather_diagnostics_facts` reads the system and calls
 * the sources, then `diagnostics_report` turns the facts into text without touching the system.
 * `export_diagnostics` runs both and writes the result. The gathered facts still hold the
 * configuration and the log unmasked; masking happens only while the text is built, so the facts
 * themselves may carry secrets. A missing piece does not stop the report: it becomes an empty
 * text, a zero or a line saying so.
 */
#include "app/diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "base/secret_mask.hpp"
#include "base/text.hpp"
#include "platform/file_read.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "settings/document.hpp"
#include "settings/storage.hpp"

namespace korvane::app {
namespace {

constexpr const char* kRemovedValue = "‹gesetzt, entfernt›";
// The report's log heading spells out 300 as well, so the two have to change together.
constexpr std::size_t kLogLines = 300;

// What the report shows of one value or line once masked: a pasted image or a dumped payload
// would only bury the rest.
constexpr std::size_t kReportValueBytes = 16 * 1024;
constexpr const char* kCutMark = "…";

// Counts bytes, not characters, and keeps a text of exactly `bytes` whole. The mark is added after
// the cut, so a shortened value can exceed the limit by the three bytes of the ellipsis.
std::string cut_to(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  return utf8::cut_bytes(text, bytes) + kCutMark;
}

// Walks the tree depth first. `secret` is inherited downwards and never cleared, so under a key
// that `names_secret` accepts, {"a": ["x", ""]} becomes {"a": ["‹gesetzt, entfernt›", ""]} even if
// "a" itself names no secret. The empty string stays, which lets a reader tell an unset value from
// a set one.
void redact(json& value, bool secret) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (secret) {
      value = text.empty() ? "" : kRemovedValue;
    } else {
      // `text` refers to the string inside `value`, so it must not be used once this assignment
      // has replaced it.
      value = mask_secrets_in_text(text);
    }
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) redact(member, secret || names_secret(key));
  } else if (value.is_array()) {
    for (auto& element : value) redact(element, secret);
  }
}

const char* yes_no(bool value) { return value ? "ja" : "nein"; }

std::string os_name_text() {
  switch (platform::os()) {
    case platform::Os::Windows: return "windows";
    case platform::Os::MacOS: return "macos";
    case platform::Os::Linux: return "linux";
  }
  return "linux";
}

std::string arch_text() {
  std::string machine = platform::machine_name();
  return machine.empty() ? "unknown" : machine;
}

// Why settings.json did not load, in words that hold nothing of its content (a parser's message
// quotes what it read, which may be a secret).
std::string why_not_loaded(const std::filesystem::path& file) {
  // Reads the file again and tests from the outside in: bytes, then encoding, then syntax. A file
  // that passes all three was refused for the shape of its content, hence the last answer.
  const auto read = platform::read_whole_file(file);
  if (!read.bytes) return "nicht lesbar: " + platform::os_error_text(read.error);
  if (!utf8::is_valid(*read.bytes)) return "kein gültiges UTF-8";
  if (!parse_json(*read.bytes).ok()) return "kein gültiges JSON";
  return "Inhalt passt nicht zu den Einstellungen";
}

}  // namespace

// Masks first and cuts second: cutting first could split a secret at the limit and leave a piece
// that the patterns no longer match.
std::string mask_secrets_in_text(std::string_view input) {
  return cut_to(mask_secrets(input), kReportValueBytes);
}

std::string mask_log_line(std::string_view input) {
  return cut_to(mask_output_line(input), kReportValueBytes);
}

void redact_secrets(json& value) { redact(value, false); }

std::string os_version_text() {
  if (platform::os() == platform::Os::Windows) {
    platform::Command command;
    command.program = "cmd";
    command.args = {"/C", "ver"};
    // A failed start, an unsuccessful exit and blank output all fall through to the plain system
    // name, so the report has a text here either way.
    if (auto ran = platform::run(std::move(command)); ran.ok() && ran->status.success()) {
      auto text = utf8::trim(utf8::decode_lossy(ran->out));
      if (!text.empty()) return text;
    }
    return os_name_text();
  }
  struct utsname names {};
  if (::uname(&names) != 0) return os_name_text();
  return utf8::trim(utf8::decode_lossy(std::string(names.sysname) + " " + names.release));
}

std::string diagnostics_report(const DiagnosticsFacts& facts) {
  std::string out;
  const auto line = [&](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  const std::string title = "Korvane Diagnose";
  line(title);
  line(std::string(title.size(), '='));
  line("");

  line("App");
  line("  Version:        " + facts.version);
  line("  Bundle:         " + facts.bundle);
  line("  Architektur:    " + facts.os_name + " / " + facts.arch);
  line("  OS-Version:     " + facts.os_version);
  line("");

  line("Engine");
  line("  Python:         " + facts.python_path);
  // The macOS bundle's interpreter, or the one in the program's own folder elsewhere.
  const bool bundled = facts.python_path.find("/Resources/python/") != std::string::npos ||
                       (!facts.bundled_python_path.empty() && facts.python_path == facts.bundled_python_path);
  line(std::string("  Python gebündelt: ") + yes_no(bundled));
  line("  Skript:         " + facts.script_path);
  line("  Log:            " + facts.log_path + " (" + std::to_string(facts.log_size_kb) + " KB)");
  line("");

  const auto& env = facts.environment;
  line("Umgebung");
  line(std::string("  Schnellaktion:  installiert=") + yes_no(env.quick_action_installed) +
       ", aktuell=" + yes_no(env.quick_action_current));
  line(std::string("  LibreOffice:    ") + yes_no(env.soffice));
  line(std::string("  pdftotext:      ") + yes_no(env.pdftotext));
  line(std::string("  Claude-CLI:     ") + yes_no(env.claude));
  line(std::string("  Homebrew:       ") + yes_no(env.brew));
  line("");

  const auto& brain = facts.local_brain;
  line("Lokales GBrain");
  line(std::string("  bun:            ") + yes_no(brain.bun));
  line(std::string("  gbrain:         ") + yes_no(brain.gbrain));
  line(std::string("  initialisiert:  ") + yes_no(brain.initialized));
  line("  Version:        " + brain.version.value_or("—"));
  line("");

  line("Konfiguration (Secrets entfernt)");
  // This notice does not depend on the branch below: when defaults stand in for a file that did
  // not load, both the notice and the defaults are printed.
  if (facts.configuration_unloaded) {
    line("  ‹settings.json wurde nicht geladen (" + *facts.configuration_unloaded +
         "): gezeigt werden die Standardwerte, nicht die gespeicherte Konfiguration›");
  }
  if (!facts.configuration) {
    line("  ‹Konfiguration nicht lesbar: " + mask_secrets_in_text(facts.configuration_error) + "›");
  } else {
    json redacted = *facts.configuration;
    redact_secrets(redacted);
    const std::string printed = dump_pretty(redacted);
    for (auto text_line : split_lines(printed)) line("  " + std::string(text_line));
  }
  line("");

  line("Log (letzte 300 Zeilen, Secrets maskiert)");
  // As many dashes as the heading above has characters; a reworded heading needs a new count.
  line(std::string(41, '-'));
  if (!facts.log_text) {
    line("‹kein Log vorhanden›");
  } else {
    auto lines = split_lines(*facts.log_text);
    // Caps the lines again, since the facts may come from a caller that gathered more: 1000 lines
    // start at index 700, 120 lines at 0.
    const std::size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) line(mask_log_line(lines[i]));
    line("");
  }
  return out;
}

DiagnosticsFacts gather_diagnostics_facts(const DiagnosticsSources& sources) {
  DiagnosticsFacts facts;
  facts.version = sources.version;
  facts.bundle = sources.bundle;
  facts.os_name = os_name_text();
  facts.arch = arch_text();
  facts.os_version = os_version_text();
  // Calling an empty `std::function` throws, so each source is tested first; an unset one leaves
  // the field's default, such as an empty path or false flags.
  if (sources.engine_python_path) facts.python_path = sources.engine_python_path();
  if (sources.bundled_python_path) facts.bundled_python_path = sources.bundled_python_path().value_or("");
  if (sources.engine_script_path) facts.script_path = sources.engine_script_path();
  const auto log_path = sources.log_path.empty()
                            ? platform::app_dir(platform::AppDirKind::State) / "Vessik.log"
                            : sources.log_path;
  facts.log_path = log_path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_path, ec);
  // Whole kilobytes, rounded down: 1535 bytes give 1, 1023 give 0. A log whose size cannot be read
  // also gives 0.
  facts.log_size_kb = ec ? 0 : size / 1024;
  if (sources.check_environment) facts.environment = sources.check_environment();
  if (sources.local_brain_status) facts.local_brain = sources.local_brain_status();

  Result<json> configuration = fail("");
  if (sources.configuration) {
    configuration = sources.configuration();
  } else {
    const auto file =
        sources.settings_file.empty() ? settings::settings_file_path() : sources.settings_file;
    // A file that does not load gives the defaults, which must not pass for the user's own.
    auto stored = settings::load_stored_settings_from(file);
    if (!stored.ok()) facts.configuration_unloaded = why_not_loaded(file);
    const settings::Settings loaded =
        stored.ok() ? std::move(stored).value() : settings::load_settings_from(file);
    configuration = parse_json(dump_compact(settings::settings_to_json(loaded)));
  }
  if (configuration.ok()) {
    facts.configuration = std::move(configuration.value());
  } else {
    facts.configuration_error = configuration.error();
  }

  // From its end: a log of hundreds of megabytes costs only its last lines.
  if (auto bytes = platform::read_last_lines(log_path, kLogLines).bytes;
      bytes && utf8::is_valid(*bytes)) {
    facts.log_text = std::move(*bytes);
  }
  return facts;
}

Result<std::string> export_diagnostics(const std::string& target,
                                       const DiagnosticsSources& sources) {
  const auto report = diagnostics_report(gather_diagnostics_facts(sources));
  // Mode 0600 lets only the file's owner read and write it. The text is complete before the write
  // begins, so an exception while gathering leaves `target` untouched.
  auto written = platform::write_file_atomic(target, report, {.mode = 0600, .create_parent = false});
  if (!written.ok()) return fail("Schreiben fehlgeschlagen: " + written.error());
  return target;
}

}  // namespace korvane::app
