#include "settings/storage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "base/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/keep_aside.hpp"
#include "settings/document.hpp"
#include "settings/file_rights.hpp"
#include "settings/legacy_sync.hpp"
#include "platform/file_read.hpp"
#include "settings/migrations.hpp"

namespace korvane::settings {
namespace {

using platform::FileRead;
using platform::read_whole_file;

// Whether a text would load; the record itself is dropped, so the machine's defaults are not
// needed (no runtime probe for the check).
bool loads(std::string_view text) {
  static const DefaultsSource placeholder{[] { return std::string(); },
                                          [] { return std::filesystem::path(); }};
  return settings_from_document_text(text, placeholder).ok();
}

// Keeps a file that would not load out of the way of the save about to replace it.
Status keep_unreadable_aside(const std::filesystem::path& file) {
  FileRead current = read_whole_file(file);
  if (current.bytes && loads(*current.bytes)) return {};
  return platform::keep_unreadable_aside(file, current);
}

Status write_document(const std::filesystem::path& file, const Settings& settings,
                      bool replace_existing) {
  const std::string text = settings_document_text(settings);
  auto lock = platform::lock_document(file);
  if (replace_existing) {
    if (auto kept = keep_unreadable_aside(file); !kept) return kept;
  }
  if (auto written = platform::write_file_atomic(
          file, text, {.mode = 0600, .create_parent = true, .replace_existing = replace_existing});
      !written) {
    return written;
  }
  if (auto restricted = restrict_file_to_user(file); !restricted) {
    return fail("settings.json-Berechtigung (ACL) fehlgeschlagen: " + restricted.error());
  }
  return {};
}

void ensure_default_profiles(Settings& settings, const DefaultsSource& source) {
  if (settings.llm_profiles.empty()) {
    settings.llm_profiles.push_back(default_llm_profile());
    settings.default_profile = "claude-default";
  }
  if (settings.gbrain_profiles.empty()) {
    settings.gbrain_profiles.push_back(default_gbrain_profile(source));
    settings.default_gbrain = "gbrain-default";
  }
}

// First start: the defaults are written only when no file has appeared meanwhile; the defaults
// are the answer whether or not they could be written, unless a file written by someone else
// now loads.
Settings create_default_settings(const std::filesystem::path& file, const DefaultsSource& source) {
  Settings defaults = default_settings(source);
  if (write_document(file, defaults, /*replace_existing=*/false).ok()) return defaults;
  FileRead raced = read_whole_file(file);
  if (raced.bytes) {
    if (auto stored = settings_from_document_text(*raced.bytes, source); stored.ok()) {
      return std::move(stored).value();
    }
  }
  return defaults;
}

}  // namespace

std::filesystem::path settings_file_path() {
  return platform::app_dir(platform::AppDirKind::Config) / "settings.json";
}

Result<Settings> settings_from_document_text(std::string_view text, const DefaultsSource& source) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  json document = std::move(parsed).value();
  migrate_settings_document(document, source);
  auto settings = settings_from_json(std::move(document), source);
  if (!settings) return settings;
  ensure_default_profiles(*settings, source);
  return settings;
}

Settings load_settings_from(const std::filesystem::path& file, const DefaultsSource& source) {
  FileRead read = read_whole_file(file);
  if (!read.bytes) {
    if (read.missing()) return create_default_settings(file, source);
    return default_settings(source);
  }
  auto stored = settings_from_document_text(*read.bytes, source);
  if (!stored) return default_settings(source);
  return std::move(stored).value();
}

Settings load_settings() { return load_settings_from(settings_file_path()); }

Status write_settings_file_to(const std::filesystem::path& file, const Settings& settings) {
  return write_document(file, settings, /*replace_existing=*/true);
}

Status change_settings_file(const std::filesystem::path& file,
                            const std::function<void(Settings&)>& change,
                            const DefaultsSource& source) {
  auto lock = platform::lock_document(file);
  Settings settings = load_settings_from(file, source);
  change(settings);
  settings.schema_version = kSchemaVersion;
  sync_legacy_ai_fields(settings);
  return write_settings_file_to(file, settings);
}

Status change_settings(const std::function<void(Settings&)>& change) {
  return change_settings_file(settings_file_path(), change);
}

Status write_settings_file(const Settings& settings) {
  return write_settings_file_to(settings_file_path(), settings);
}

}  // namespace korvane::settings
