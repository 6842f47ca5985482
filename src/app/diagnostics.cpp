#include "app/diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "base/text.hpp"
#include "platform/file_read.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "settings/document.hpp"
#include "settings/storage.hpp"

namespace korvane::app {
namespace {

constexpr const char* kRemovedValue = "‹gesetzt, entfernt›";
constexpr const char* kMasked = "‹entfernt›";
constexpr std::size_t kLogLines = 300;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Names of keys, parameters and variables whose value is a secret.
bool names_secret(std::string_view name) {
  const std::string key = lower(name);
  for (const char* word : {"token", "key", "secret", "passw", "pwd", "credential", "webhook",
                           "signature"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return key == "sig";
}

// Masking runs on outside text (a pasted image in a template, a token in a log line): RE2 matches
// in time linear in the text, where a backtracking matcher recurses per character and overflows
// the thread's stack on a long unbroken value. Bytes are matched as Latin-1, one character each,
// so any text can be scanned.
std::unique_ptr<RE2> compile(const char* pattern, bool any_case = false) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!any_case);
  options.set_log_errors(false);
  return std::make_unique<RE2>(pattern, options);
}

using Groups = std::vector<re2::StringPiece>;

// Replaces, in every match of `pattern`, the sub-match `group` by `replacement` when `wanted`
// accepts the match. Each search starts where the last match ended.
std::string replace_group(std::string_view text, const RE2& pattern, int group,
                          std::string_view replacement,
                          const std::function<bool(const Groups&)>& wanted = nullptr) {
  Groups groups(static_cast<std::size_t>(pattern.NumberOfCapturingGroups()) + 1);
  const re2::StringPiece whole_text(text.data(), text.size());
  const auto offset = [&](const re2::StringPiece& piece) {
    return static_cast<std::size_t>(piece.data() - text.data());
  };
  std::string out;
  std::size_t copied = 0, from = 0;
  while (from <= text.size() &&
         pattern.Match(whole_text, from, text.size(), RE2::UNANCHORED, groups.data(),
                       static_cast<int>(groups.size()))) {
    const std::size_t match_end = offset(groups[0]) + groups[0].size();
    const re2::StringPiece& part = groups[static_cast<std::size_t>(group)];
    if (part.data() != nullptr && (!wanted || wanted(groups))) {
      out.append(text.substr(copied, offset(part) - copied));
      out.append(replacement);
      copied = offset(part) + part.size();
    }
    from = match_end > from ? match_end : from + 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string text_of(const re2::StringPiece& piece) { return std::string(piece.data(), piece.size()); }

const RE2& url_credentials() {
  static const auto pattern = compile(R"(([A-Za-z][A-Za-z0-9+.\-]*://)([^\s/?#"'<>]*)@)");
  return *pattern;
}
const RE2& hook_host_url() {
  static const auto pattern =
      compile(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#"'<>]*hook[^\s/?#"'<>]*([/?#][^\s"'<>]*))", true);
  return *pattern;
}
const RE2& hook_path_url() {
  static const auto pattern =
      compile(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#"'<>]+(/[^\s"'<>]*hook[^\s"'<>]*))", true);
  return *pattern;
}
const RE2& assignment() {
  static const auto pattern = compile(R"(([A-Za-z0-9_.\-]+)=([^\s&;"',]+))");
  return *pattern;
}
const RE2& json_member() {
  static const auto pattern = compile(R"lit("([^"\\]*)"\s*:\s*"((?:[^"\\]|\\.)*)")lit");
  return *pattern;
}
const RE2& bearer() {
  static const auto pattern = compile(R"((bearer\s+)([A-Za-z0-9\-._~+/]+=*))", true);
  return *pattern;
}
const RE2& authorization() {
  static const auto pattern = compile(R"((authorization\s*:\s*)(\S.*))", true);
  return *pattern;
}
const RE2& token_prefix() {
  static const auto pattern = compile(R"((^|[^A-Za-z0-9_\-])(sk-|ghp_|github_pat_)([A-Za-z0-9_\-]{6,}))");
  return *pattern;
}

// What the masking reads of one value or line: the matcher's work stays bounded whatever a log
// holds. Far above any secret, so a secret is masked whole.
constexpr std::size_t kMaskInputBytes = 4 * 1024 * 1024;
// What the report shows of one value or line once masked: a pasted image or a dumped payload
// would only bury the rest.
constexpr std::size_t kReportValueBytes = 16 * 1024;
constexpr const char* kCutMark = "…";

std::string cut_to(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  return utf8::cut_bytes(text, bytes) + kCutMark;
}

void redact(json& value, bool secret) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (secret) {
      value = text.empty() ? "" : kRemovedValue;
    } else {
      value = mask_secrets_in_text(text);
    }
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) redact(member, secret || names_secret(key));
  } else if (value.is_array()) {
    for (auto& element : value) redact(element, secret);
  }
}

std::size_t find_marker(const std::string& line, std::string_view marker, bool any_case) {
  if (!any_case) return line.find(marker);
  return lower(line).find(lower(marker));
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
  struct utsname names {};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

}  // namespace

std::string mask_secrets_in_text(std::string_view input) {
  std::string text = cut_to(input, kMaskInputBytes);
  text = replace_group(text, url_credentials(), 2, kMasked,
                       [](const Groups& m) { return !m[2].empty(); });
  text = replace_group(text, hook_host_url(), 1, std::string("/") + kMasked);
  text = replace_group(text, hook_path_url(), 1, std::string("/") + kMasked);
  text = replace_group(text, json_member(), 2, kMasked,
                       [](const Groups& m) { return names_secret(text_of(m[1])); });
  text = replace_group(text, assignment(), 2, kMasked,
                       [](const Groups& m) { return names_secret(text_of(m[1])); });
  text = replace_group(text, authorization(), 2, kMasked);
  text = replace_group(text, bearer(), 2, kMasked);
  text = replace_group(text, token_prefix(), 3, kMasked);
  return cut_to(text, kReportValueBytes);
}

std::string mask_log_line(std::string_view input) {
  std::string line = cut_to(input, kMaskInputBytes);
  const std::pair<std::string_view, bool> markers[] = {
      {"sk-", false}, {"Bearer ", true}, {"ghp_", false}, {"token=", true}};
  for (const auto& [marker, any_case] : markers) {
    const auto pos = find_marker(line, marker, any_case);
    if (pos == std::string::npos) continue;
    line = line.substr(0, pos + marker.size()) + kMasked;
  }
  return mask_secrets_in_text(line);
}

void redact_secrets(json& value) { redact(value, false); }

std::string os_version_text() {
  if (platform::os() == platform::Os::Windows) {
    platform::Command command;
    command.program = "cmd";
    command.args = {"/C", "ver"};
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
  line(std::string(41, '-'));
  if (!facts.log_text) {
    line("‹kein Log vorhanden›");
  } else {
    auto lines = split_lines(*facts.log_text);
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
  if (sources.engine_python_path) facts.python_path = sources.engine_python_path();
  if (sources.bundled_python_path) facts.bundled_python_path = sources.bundled_python_path().value_or("");
  if (sources.engine_script_path) facts.script_path = sources.engine_script_path();
  const auto log_path = sources.log_path.empty()
                            ? platform::app_dir(platform::AppDirKind::State) / "Vessik.log"
                            : sources.log_path;
  facts.log_path = log_path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_path, ec);
  facts.log_size_kb = ec ? 0 : size / 1024;
  if (sources.check_environment) facts.environment = sources.check_environment();
  if (sources.local_brain_status) facts.local_brain = sources.local_brain_status();

  Result<json> configuration = sources.configuration
                                   ? sources.configuration()
                                   : parse_json(dump_compact(settings::settings_to_json(
                                         settings::load_settings())));
  if (configuration.ok()) {
    facts.configuration = std::move(configuration.value());
  } else {
    facts.configuration_error = configuration.error();
  }

  if (auto bytes = platform::read_whole_file(log_path).bytes; bytes && utf8::is_valid(*bytes)) {
    facts.log_text = std::move(*bytes);
  }
  return facts;
}

Result<std::string> export_diagnostics(const std::string& target,
                                       const DiagnosticsSources& sources) {
  const auto report = diagnostics_report(gather_diagnostics_facts(sources));
  auto written = platform::write_file_atomic(target, report, {.mode = 0600, .create_parent = false});
  if (!written.ok()) return fail("Schreiben fehlgeschlagen: " + written.error());
  return target;
}

}  // namespace korvane::app
