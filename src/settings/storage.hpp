#pragma once
/// `settings.json` on disk: loading with migrations and defaults, and saving.
///
/// Loading never fails and never writes over an existing file. A missing file is created with
/// the defaults (exclusively, so a save that got there first wins); a file that cannot be read,
/// parsed or read into the record gives the defaults for that call and stays as it is. Older
/// documents are migrated in memory on every load; only a save writes the current form.
///
/// Saving writes the whole document atomically (a temporary file with user-only rights, then a
/// rename) under the document's lock, so a concurrent load sees the old or the new document,
/// never a torn one. Before a save replaces a file that would not load, that file is kept aside
/// as `settings.json.invalid` (replacing an older copy there); that is for the user's own save
/// alone: a change the backend makes on its own leaves such a file as it is and fails. Every
/// call looks at the file afresh: the parse is skipped when its bytes are those of the last
/// document that loaded, and a load skips the read too while the file shows the stamp it had
/// before those bytes were read, once every change would alter that stamp (platform/file_stamp),
/// so what another writer puts there is always seen. Safe from any thread.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "settings/settings.hpp"

namespace korvane::settings {

/// The configuration folder joined with "settings.json".
std::filesystem::path settings_file_path();

/// The error text of work refused because settings.json is there but does not load (it cannot
/// be read, parsed or read into the record): the defaults must not replace the user's document.
inline constexpr const char* kSettingsLeftUnchanged =
    "settings.json konnte nicht gelesen werden und bleibt unverändert.";

/// The stored settings, migrated to the current version, or the defaults.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& file,
                            const DefaultsSource& source = system_defaults_source());

/// As `load_settings_from`, but a file that is there and does not load fails with
/// `kSettingsLeftUnchanged` instead of giving the defaults: for work that must not act on the
/// defaults in place of the user's settings. A missing file is still created with the defaults.
Result<Settings> load_stored_settings_from(const std::filesystem::path& file,
                                           const DefaultsSource& source = system_defaults_source());

/// For start-up work on the main thread that reads no brain profile's URL (the tray, the
/// shortcuts): as `load_settings_from`, but where no file exists yet (a first start) the defaults
/// at once, with the local brain's URL left empty, and nothing written. The next load elsewhere
/// writes the defaults with the runtime probe's answer, which takes about half a second.
Settings load_settings_without_probe(const std::filesystem::path& file = settings_file_path(),
                                     const DefaultsSource& source = system_defaults_source());

/// Writes the record as the whole document; the folder is created when missing. Error texts:
/// the system's text of a failed file step, or "settings.json-Berechtigung (ACL) fehlgeschlagen: "
/// and the rights error when the written file could not be restricted.
Status write_settings_file(const Settings& settings);
Status write_settings_file_to(const std::filesystem::path& file, const Settings& settings);

/// The locked read-change-save of fields the backend changes on its own (the local profile's URL
/// after an installation, say): under the document's lock the stored settings are loaded afresh,
/// `change` edits that copy, and it is written back as a save writes it (schema version 8, the
/// older AI fields derived). A copy read earlier is never written back, so what the user saved
/// meanwhile stays. A document that is there but does not load is never replaced by such a
/// change (only the user's own save replaces it): the change fails with
/// `kSettingsLeftUnchanged` and writes nothing. Otherwise the writer's error text on failure.
Status change_settings(const std::function<void(Settings&)>& change);
Status change_settings_file(const std::filesystem::path& file,
                            const std::function<void(Settings&)>& change,
                            const DefaultsSource& source = system_defaults_source());

/// Document text to record, as a load does it: parse (one JSON value, no byte-order mark, no
/// trailing text), migrate an object, read, then make sure of one knowledge-base profile and one
/// model profile. The error text says why the text would give the defaults.
Result<Settings> settings_from_document_text(std::string_view text,
                                             const DefaultsSource& source = system_defaults_source());

}  // namespace korvane::settings
