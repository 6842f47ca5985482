#include "settings/storage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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
#include "platform/file_stamp.hpp"
#include "settings/migrations.hpp"

namespace korvane::settings {
namespace {

using platform::FileRead;
using platform::FileStamp;
using platform::read_whole_file;

// The last document that loaded or was saved, with its exact bytes: a load or save that finds
// the same bytes again skips the parse. Keyed by content, not by the file's times, so a writer that changes a
// file within the clock's granularity is never missed. Only a record the defaults source was not
// asked for is kept whole (the record would otherwise depend on the source's answer). A load also
// skips the read while the file shows the stamp it had before a read of these bytes, once that
// stamp is one that every change would alter (the watchers load the settings every few seconds).
struct LoadedDocument {
  std::filesystem::path file;
  std::string bytes;
  std::optional<Settings> settings;  ///< none: the bytes load, but the record needed the source
  std::optional<FileStamp> stamp;    ///< the file's trusted stamp before a read of these bytes
};

std::mutex g_loaded_lock;
std::optional<LoadedDocument> g_loaded;

std::optional<Settings> loaded_record(const std::filesystem::path& file, std::string_view bytes,
                                      bool& loads, const std::optional<FileStamp>& stamp = std::nullopt) {
  std::lock_guard guard(g_loaded_lock);
  loads = g_loaded && g_loaded->file == file && g_loaded->bytes == bytes;
  if (!loads) return std::nullopt;
  if (g_loaded->settings) g_loaded->stamp = stamp;
  return g_loaded->settings;
}

// The remembered record while the file still shows the stamp it had before its bytes were read.
std::optional<Settings> unchanged_record(const std::filesystem::path& file, const FileStamp& stamp) {
  std::lock_guard guard(g_loaded_lock);
  if (!g_loaded || g_loaded->file != file || g_loaded->stamp != stamp) return std::nullopt;
  return g_loaded->settings;
}

void remember_loaded(const std::filesystem::path& file, std::string bytes,
                     std::optional<Settings> settings, std::optional<FileStamp> stamp = std::nullopt) {
  std::lock_guard guard(g_loaded_lock);
  if (!settings) stamp.reset();
  g_loaded = LoadedDocument{file, std::move(bytes), std::move(settings), stamp};
}

// The record of a document text, remembered for the next call with the same bytes.
Result<Settings> read_document(const std::filesystem::path& file, std::string bytes,
                               const DefaultsSource& source, const std::optional<FileStamp>& stamp) {
  bool asked = false;
  const DefaultsSource watched{[&] {
                                 asked = true;
                                 return source.local_brain_stdio_url();
                               },
                               [&] {
                                 asked = true;
                                 return source.home_dir();
                               }};
  auto stored = settings_from_document_text(bytes, watched);
  if (stored) {
    remember_loaded(file, std::move(bytes), asked ? std::nullopt : std::optional(*stored), stamp);
  }
  return stored;
}

// Whether a text would load; the record itself is dropped, so the machine's defaults are not
// needed (no runtime probe for the check).
bool loads(const std::filesystem::path& file, std::string_view text) {
  bool known = false;
  (void)loaded_record(file, text, known);
  if (known) return true;
  static const DefaultsSource placeholder{[] { return std::string(); },
                                          [] { return std::filesystem::path(); }};
  return settings_from_document_text(text, placeholder).ok();
}

// Keeps a file that would not load out of the way of the save about to replace it.
Status keep_unreadable_aside(const std::filesystem::path& file) {
  FileRead current = read_whole_file(file);
  if (current.bytes && loads(file, *current.bytes)) return {};
  return platform::keep_unreadable_aside(file, current);
}

// What a write may do to the file that is there.
enum class Replace {
  Nothing,           ///< the first start's defaults: only where no file is
  KeepingAside,      ///< the user's save: a file that would not load is kept aside first
  OnlyWhatLoads,     ///< the backend's change: a file that would not load stays as it is
};

// Whether the file there would not load (a missing file loads: it is made with the defaults).
bool unloadable(const std::filesystem::path& file) {
  const FileRead current = read_whole_file(file);
  if (!current.bytes) return !current.missing();
  return !loads(file, *current.bytes);
}

Status write_document(const std::filesystem::path& file, const Settings& settings, Replace replace) {
  const std::string text = settings_document_text(settings);
  auto lock = platform::lock_document(file);
  if (replace == Replace::KeepingAside) {
    if (auto kept = keep_unreadable_aside(file); !kept) return kept;
  } else if (replace == Replace::OnlyWhatLoads && unloadable(file)) {
    return fail(kSettingsLeftUnchanged);
  }
  if (auto written = platform::write_file_atomic(
          file, text,
          {.mode = 0600, .create_parent = true, .replace_existing = replace != Replace::Nothing});
      !written) {
    return written;
  }
  if (auto restricted = restrict_file_to_user(file); !restricted) {
    return fail("settings.json-Berechtigung (ACL) fehlgeschlagen: " + restricted.error());
  }
  // The program's own text loads: the next save's check over it needs no parse.
  remember_loaded(file, text, std::nullopt);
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
  if (write_document(file, defaults, Replace::Nothing).ok()) return defaults;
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

namespace {

// The record of what a load read, or `kSettingsLeftUnchanged` for a file there that does not
// load; a missing file is created with the defaults.
// `stamp`: the file's trusted stamp taken before the read, if any.
Result<Settings> stored_record(const std::filesystem::path& file, FileRead read,
                               const DefaultsSource& source,
                               const std::optional<FileStamp>& stamp = std::nullopt) {
  if (!read.bytes) {
    if (read.missing()) return create_default_settings(file, source);
    return fail(kSettingsLeftUnchanged);
  }
  bool known = false;
  if (auto cached = loaded_record(file, *read.bytes, known, stamp)) return std::move(*cached);
  auto stored = read_document(file, std::move(*read.bytes), source, stamp);
  if (!stored) return fail(kSettingsLeftUnchanged);
  return stored;
}

Settings settings_of_read(const std::filesystem::path& file, FileRead read,
                          const DefaultsSource& source,
                          const std::optional<FileStamp>& stamp = std::nullopt) {
  auto stored = stored_record(file, std::move(read), source, stamp);
  if (!stored) return default_settings(source);
  return std::move(stored).value();
}

}  // namespace

Result<Settings> load_stored_settings_from(const std::filesystem::path& file,
                                           const DefaultsSource& source) {
  return stored_record(file, read_whole_file(file), source);
}

Settings load_settings_from(const std::filesystem::path& file, const DefaultsSource& source) {
  const auto now = std::chrono::system_clock::now();
  std::optional<FileStamp> stamp = platform::file_stamp(file);
  if (stamp) {
    if (auto unchanged = unchanged_record(file, *stamp)) return std::move(*unchanged);
    // Taken before the read: a change during or after it shows as another stamp next time.
    if (!platform::stamp_is_trusted(file, *stamp, now)) stamp.reset();
  }
  return settings_of_read(file, read_whole_file(file), source, stamp);
}

Settings load_settings_without_probe(const std::filesystem::path& file,
                                     const DefaultsSource& source) {
  FileRead read = read_whole_file(file);
  if (!read.bytes && read.missing()) {
    const DefaultsSource no_probe{[] { return std::string(); }, source.home_dir};
    return default_settings(no_probe);
  }
  return settings_of_read(file, std::move(read), source);
}

Settings load_settings() { return load_settings_from(settings_file_path()); }

Status write_settings_file_to(const std::filesystem::path& file, const Settings& settings) {
  return write_document(file, settings, Replace::KeepingAside);
}

Status change_settings_file(const std::filesystem::path& file,
                            const std::function<void(Settings&)>& change,
                            const DefaultsSource& source) {
  auto lock = platform::lock_document(file);
  auto settings = load_stored_settings_from(file, source);
  if (!settings) return Error{settings.error()};
  change(*settings);
  settings->schema_version = kSchemaVersion;
  sync_legacy_ai_fields(*settings);
  // Checked again at the write: another program may have put a file there meanwhile.
  return write_document(file, *settings, Replace::OnlyWhatLoads);
}

Status change_settings(const std::function<void(Settings&)>& change) {
  return change_settings_file(settings_file_path(), change);
}

Status write_settings_file(const Settings& settings) {
  return write_settings_file_to(settings_file_path(), settings);
}

}  // namespace korvane::settings
