#pragma once
/// The Apple Notes import: lists the Notes folders, has Notes write each chosen note's body as an
/// HTML file through a generated script, converts each file to plain text with `textutil` under
/// a file name made from the note's title, and hands the folder to the engine's folder import,
/// which runs as a data job and reports through "data-event".
///
/// The work happens in a private temporary folder "korvane-notes-<nanoseconds>" that is removed
/// when the import ends: at a failure before its data job starts, or once that job has ended.
/// The converted notes are the user's private notes and are not left behind.
///
/// Notes, osascript and textutil exist on macOS only; elsewhere both commands fail with the
/// script runner's start error (unless tests point the tool table at stand-ins). Both commands
/// answer only when their work is done and run on a worker thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/handle.hpp"
#include "base/result.hpp"

namespace korvane::capture {

inline constexpr std::string_view kNoNotesText =
    "Keine Notizen gefunden (leerer Ordner oder Export fehlgeschlagen)";
/// The longest title kept for a file name, in characters.
inline constexpr std::size_t kNoteTitleChars = 120;
/// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kFileNameBytes = 255;

/// Time limits of the two scripts; tests shorten them.
struct NotesLimits {
  std::chrono::seconds list{15};
  std::chrono::seconds export_notes{300};
};

/// Folder names from the folder script's output: trimmed, split at ", ", each trimmed, empty
/// pieces dropped; duplicates stay.
std::vector<std::string> notes_folders_from_output(std::string_view output);

/// Note titles from the export script's output, one per line: split at line feeds (a final line
/// feed starts no further line), trailing carriage returns removed.
std::vector<std::string> note_titles_from_output(std::string_view output);

/// "0001.html" for note 1; at least four digits.
std::string exported_note_name(std::size_t position);

/// A title made safe for a file name: `sanitize_file_name`, trimmed, cut to 120 characters,
/// trimmed again; "Notiz" when nothing is left.
std::string note_title_base(std::string_view title);

/// The file names of one import. Titles equal without regard to case get " (2)", " (3)", ...
/// (the first free one). A title is cut further at a character boundary until its name with
/// ".md" and the suffix fits 255 bytes.
class NoteNames {
 public:
  /// Reserves and answers the file name ("Einkauf (2).md") for a note's title.
  std::string reserve(std::string_view title);

 private:
  std::set<std::string> taken_;  ///< lower-cased names without ".md"
};

/// Where textutil is: a stand-in of the tool table when set, "/usr/bin/textutil" on macOS, none
/// elsewhere.
std::optional<std::filesystem::path> textutil_program();

/// `apple_notes_folders`.
Result<std::vector<std::string>> apple_notes_folders(const NotesLimits& limits = {});

/// `import_apple_notes`: the number of notes converted, once the import's data job has started.
Result<std::size_t> import_apple_notes(core::AppHandle app, const std::string& folder,
                                       const NotesLimits& limits = {});

/// `apple_notes_folders`, `import_apple_notes`.
const core::CommandTable& notes_import_commands();

}  // namespace korvane::capture
