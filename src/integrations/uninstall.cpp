/*
 * Takes the program's traces off the machine in two passes that share their path and configuration
 * helpers: one reports what is there, the other removes it. A removal step answers with an
 * Outcome, which is folded into the result as a removed key, a "key: error" text, or nothing when
 * there was nothing to do. Files and folders go through one presence check and one tree removal,
 * while the assistants' configurations are read, cut and written back around the foreign entries.
 * Nothing is shared between calls, so the second pass looks at the disk again and doesn't rely on
 * an earlier listing.
 */
#include "integrations/uninstall.hpp"

#include <optional>
#include <sys/stat.h>

#include "base/utf8.hpp"
#include "integrations/foreign_config.hpp"
#include "integrations/service_bundles.hpp"
#include "integrations/services.hpp"
#include "platform/remove_tree.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;

const char* kDesktopMcpDetail = "claude_desktop_config.json \u2192 mcpServers.Korvane";
const char* kCodexMcpDetail = "~/.codex/config.toml \u2192 [mcp_servers.Korvane]";
const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The outcome of one step: removed, absent (nothing to do), or an error text.
struct Outcome {
  // Absent is the default, so an Outcome nobody filled in reports nothing.
  enum Kind { Removed, Absent, Failed } kind = Absent;
  // Filled for Failed alone; empty for the other two kinds.
  std::string error;
  static Outcome removed() { return {Removed, {}}; }
  static Outcome absent() { return {Absent, {}}; }
  static Outcome failed(std::string text) { return {Failed, std::move(text)}; }
};

// Exists: its attributes can be read, links followed; only absolute places count.
bool present_at(const fs::path& path) {
  struct stat info {};
  // The absolute check comes first: stat would resolve a relative path against the current folder
  // and could find an unrelated file there.
  return path.is_absolute() && ::stat(path.c_str(), &info) == 0;
}

// A tree that remove_tree doesn't report as removed, though it was present a moment before, counts
// as absent and not as an error.
Outcome remove_path(const fs::path& path) {
  if (!present_at(path)) return Outcome::absent();
  auto removed = platform::remove_tree(path);
  if (!removed) return Outcome::failed(removed.error());
  return *removed == platform::RemoveOutcome::Removed ? Outcome::removed() : Outcome::absent();
}

// Absent goes into neither list, so a key missing from both had nothing to remove. A failure of
// "logs" with the error "busy" is stored as "logs: busy".
void record_uninstall_result(UninstallResult& result, const std::string& key, const Outcome& outcome) {
  if (outcome.kind == Outcome::Removed) result.removed.push_back(key);
  if (outcome.kind == Outcome::Failed) result.failed.push_back(key + ": " + outcome.error);
}

// The bundle around the running program wins, wherever it was put; the folder below home is the
// fallback when no program path is known or it lies in no bundle. With an empty home that fallback
// is the relative "Applications/Korvane.app", which present_at turns down.
fs::path app_location(const UninstallSite& where) {
  const auto program = where.site.program ? where.site.program() : fs::path();
  if (!program.empty()) {
    if (auto bundle = app_bundle_path_of(program)) return *bundle;
  }
  return where.site.places.home / "Applications" / "Korvane.app";
}

// The folder holding the Bun program, since the whole folder is what gets removed. A bare name
// without a parent is handed back as it is: still relative, so later steps leave it alone.
fs::path legacy_bun_dir(const UninstallSite& where) {
  const fs::path program = runtime::legacy_bun_path(where.discovery);
  return program.has_parent_path() ? program.parent_path() : program;
}

fs::path brain_dir(const UninstallSite& where) { return where.site.places.home / ".gbrain"; }
fs::path log_file(const UninstallSite& where) { return where.logs_dir / "Vessik.log"; }
fs::path rotated_log_file(const UninstallSite& where) { return where.logs_dir / "Vessik.log.1"; }

// A configuration file's text when it is an absolute regular file that reads as UTF-8.
std::optional<std::string> readable_text(const fs::path& file) {
  // The error_code overload makes a failed query read as "not a regular file" instead of throwing.
  std::error_code ec;
  if (!file.is_absolute() || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto text = read_config_file(file);
  // Three cases end here alike: a read error, no content, and bytes that aren't UTF-8. The listing
  // therefore shows such an entry as not present, while remove_from_config reports the first and
  // the last as failures.
  if (!text || !*text || !utf8::is_valid(**text)) return std::nullopt;
  return **text;
}

// Asks the same questions as remove_desktop_mcp, without writing; the two must stay in step, or
// the listing promises something the removal doesn't do.
bool desktop_mcp_present(const fs::path& file) {
  auto text = readable_text(file);
  if (!text) return false;
  auto document = parse_claude_config(*text);
  if (!document || !document->is_object()) return false;
  auto servers = document->find("mcpServers");
  return servers != document->end() && servers->is_object() && has_program_server(*servers);
}

bool codex_mcp_present(const fs::path& file) {
  auto text = readable_text(file);
  return text && find_codex_block(*text).has_value();
}

// Rewrites a readable UTF-8 configuration file with what `cut` leaves of it; `cut` answers
// nothing when the file holds no entry of the program, so the file stays untouched.
template <class Cut>
Outcome remove_from_config(const fs::path& file, Cut cut) {
  std::error_code ec;
  if (!file.is_absolute() || !fs::is_regular_file(file, ec)) return Outcome::absent();
  auto text = read_config_file(file);
  if (!text) return Outcome::failed(text.error());
  if (!*text) return Outcome::absent();
  if (!utf8::is_valid(**text)) return Outcome::failed(kInvalidUtf8);
  // Three answers are possible: an error, nothing to cut, or the new text. Only the last one
  // reaches the write.
  Result<std::optional<std::string>> rest = cut(**text);
  if (!rest) return Outcome::failed(rest.error());
  if (!*rest) return Outcome::absent();
  if (auto written = write_config_file(file, **rest); !written) return Outcome::failed(written.error());
  return Outcome::removed();
}

Outcome remove_desktop_mcp(const fs::path& file) {
  return remove_from_config(file, [](const std::string& text) -> Result<std::optional<std::string>> {
    auto document = parse_claude_config(text);
    if (!document) return Error{document.error()};
    // Valid JSON of another shape, such as a list, can't hold the entry and counts as nothing to
    // do.
    if (!document->is_object()) return std::optional<std::string>();
    auto servers = document->find("mcpServers");
    if (servers == document->end() || !servers->is_object() || !remove_program_servers(*servers)) {
      return std::optional<std::string>();
    }
    // `servers` points into `document`, so the entries are already gone from it when the whole
    // document is turned back into text.
    return std::optional<std::string>(claude_config_text(*document));
  });
}

Outcome remove_codex_mcp(const fs::path& file) {
  return remove_from_config(file, [](const std::string& text) -> Result<std::optional<std::string>> {
    if (!find_codex_block(text)) return std::optional<std::string>();
    return std::optional<std::string>(cut_codex_block(text));
  });
}

// The bundle's presence decides: without it remove_service isn't run at all.
Outcome remove_service_step(const UninstallSite& where, ServiceKind kind) {
  if (!present_at(service_bundle_path(where.site.places, kind))) return Outcome::absent();
  auto removed = remove_service(where.site, kind);
  return removed ? Outcome::removed() : Outcome::failed(removed.error());
}

// Presence is passed in, not looked up, because the logs item depends on two files.
UninstallItem path_item(const char* key, const fs::path& path, bool present) {
  return {key, path_text(path), present, false};
}

}  // namespace

ordered_json to_json(const UninstallItem& item) {
  ordered_json out = ordered_json::object();
  out["key"] = item.key;
  out["detail"] = item.detail;
  out["present"] = item.present;
  out["optional"] = item.optional;
  return out;
}

ordered_json to_json(const UninstallResult& result) {
  ordered_json out = ordered_json::object();
  out["removed"] = result.removed;
  out["failed"] = result.failed;
  return out;
}

// The keys are those uninstall_perform reports, though in another order; "gbrainBin" appears only
// in its result, not here.
std::vector<UninstallItem> uninstall_plan(const UninstallSite& where) {
  const auto& places = where.site.places;
  const auto app = app_location(where);
  const auto quick = quick_action_bundle_path(places);
  const auto text = text_service_bundle_path(places);
  const auto skill = places.claude_skill_dir();
  const auto prompt = places.codex_prompt_file();
  const auto bun = legacy_bun_dir(where);
  const auto brain = brain_dir(where);
  std::vector<UninstallItem> items;
  items.push_back(path_item("app", app, present_at(app)));
  items.push_back(path_item("quickAction", quick, present_at(quick)));
  items.push_back(path_item("textService", text, present_at(text)));
  items.push_back(path_item("skillClaude", skill, present_at(skill)));
  items.push_back(path_item("codexPrompt", prompt, present_at(prompt)));
  items.push_back({"desktopMcp", kDesktopMcpDetail, desktop_mcp_present(places.claude_config()), false});
  items.push_back({"codexMcp", kCodexMcpDetail, codex_mcp_present(places.codex_config()), false});
  items.push_back(path_item("appData", places.support_dir, present_at(places.support_dir)));
  // Either log file makes the item present, but the detail names just the current one.
  items.push_back(path_item("logs", log_file(where),
                            present_at(log_file(where)) || present_at(rotated_log_file(where))));
  items.push_back(path_item("legacyBunDir", bun, present_at(bun)));
  // Built by hand, as path_item always sets optional to false.
  items.push_back({"brainData", path_text(brain), present_at(brain), true});
  return items;
}

UninstallResult uninstall_perform(const UninstallSite& where, bool include_brain_data) {
  const auto& places = where.site.places;
  UninstallResult result;
  // This branch adds one entry and doesn't return: the steps below still run, so places that are
  // absolute without a home, such as a bundle found from the running program, are removed all the
  // same.
  if (!places.home.is_absolute()) {
    // Without a home folder the places below it are not even looked at: the result names them,
    // so that it says neither more nor less than what stayed.
    const std::pair<const char*, fs::path> steps[] = {
        {"quickAction", quick_action_bundle_path(places)},
        {"textService", text_service_bundle_path(places)},
        {"skillClaude", places.claude_skill_dir()},
        {"codexPrompt", places.codex_prompt_file()},
        {"desktopMcp", places.claude_config()},
        {"codexMcp", places.codex_config()},
        {"logs", log_file(where)},
        {"brainData", include_brain_data ? brain_dir(where) : fs::path("/")},
        {"gbrainBin", include_brain_data ? fs::path(runtime::gbrain_executable_path(where.discovery)) : fs::path("/")},
        {"legacyBunDir", legacy_bun_dir(where)},
        {"appData", places.support_dir},
        {"app", app_location(where)},
    };
    // Collects the keys of the relative places. The "/" standing in for brain steps not asked for
    // is absolute, so they aren't named.
    std::string skipped;
    for (const auto& [key, location] : steps) {
      if (location.is_absolute()) continue;
      // The key becomes a std::string so that + joins texts and doesn't add pointers. Two keys
      // give "quickAction, textService".
      skipped += (skipped.empty() ? "" : ", ") + std::string(key);
    }
    result.failed.push_back(std::string(kHomeMissingText) + (skipped.empty() ? "" : ": " + skipped));
  }
  record_uninstall_result(result, "quickAction", remove_service_step(where, ServiceKind::QuickAction));
  record_uninstall_result(result, "textService", remove_service_step(where, ServiceKind::TextService));
  record_uninstall_result(result, "skillClaude", remove_path(places.claude_skill_dir()));
  record_uninstall_result(result, "codexPrompt", remove_path(places.codex_prompt_file()));
  record_uninstall_result(result, "desktopMcp", remove_desktop_mcp(places.claude_config()));
  record_uninstall_result(result, "codexMcp", remove_codex_mcp(places.codex_config()));
  record_uninstall_result(result, "logs", remove_path(log_file(where)));
  (void)remove_path(rotated_log_file(where));
  if (include_brain_data) {
    record_uninstall_result(result, "brainData", remove_path(brain_dir(where)));
    // The GBrain lookup may wait for a probe, so it is made only when the brain data is to go.
    record_uninstall_result(result, "gbrainBin",
                            remove_path(runtime::gbrain_executable_path(where.discovery)));
  }
  record_uninstall_result(result, "legacyBunDir", remove_path(legacy_bun_dir(where)));
  record_uninstall_result(result, "appData", remove_path(places.support_dir));
  // The bundle goes last, after every other step has been tried and recorded.
  record_uninstall_result(result, "app", remove_path(app_location(where)));
  return result;
}

}  // namespace korvane::integrations
