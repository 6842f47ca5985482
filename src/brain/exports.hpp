#pragma once
/// Answers, drafts, reports and digests saved as files in the user's Downloads folder: the one
/// place for their file names and writes.
///
/// Markdown exports hold the text exactly as given. The document export renders the draft's HTML
/// into a private temporary file and converts it with LibreOffice headless (found through the
/// tool table); without LibreOffice it fails like a converter that cannot start. No export ever
/// replaces a file: when the name is taken, " (2)", " (3)", … is added before the extension.
/// Each call blocks while it writes and converts; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::brain {

/// "korvane-antwort-{secs}.md"; the path of the written file.
Result<std::string> export_answer_markdown(std::string_view content);
/// "korvane-entwurf-{label part}-{secs}.md".
Result<std::string> export_draft_markdown(std::string_view label, std::string_view content);
/// "korvane-entwurf-{label part}-{secs}.docx", converted from the HTML body given.
Result<std::string> export_draft_docx(std::string_view label, std::string_view html);

/// The Downloads folder below the home folder, created with its parents.
Result<std::filesystem::path> export_folder();

/// Writes `content` as a new file `stem` + ".md" into `export_folder()` (see `write_new_file`)
/// and gives the path written.
Result<std::string> export_markdown(const std::string& stem, std::string_view content);

/// `prefix` + the label part + "-" + `secs`. The label is made safe as one file-name part
/// (`sanitize_file_name`), trimmed, cut to its first 80 characters and trimmed again, then cut
/// (`fit_name_part`) so that the name with `extension` fits; "Bericht" when nothing is left.
std::string labelled_stem(std::string_view prefix, std::string_view label, std::string_view secs,
                          std::string_view extension);

/// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
/// Room kept for the " (N)" of a taken name.
inline constexpr std::size_t kCopySuffixBytes = 8;  // " (10000)"

/// `part` cut at a character boundary (and trimmed at its end) so that a file name of
/// `fixed_bytes` other bytes and the part, with any " (N)", fits `kMaxFileNameBytes`: a label of
/// 80 characters in a wide script is up to 320 bytes.
std::string fit_name_part(std::string_view part, std::size_t fixed_bytes);

/// Writes `bytes` into a new file `stem + extension` in `folder`, or `stem + " (N)" + extension`
/// for the first N from 2 whose name is free. Never replaces a file, also against a writer that
/// takes the name at the same moment. Returns the path written; any failure other than a taken
/// name (a name too long, a folder that cannot be written) is the error, with the system's text.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder,
                                             const std::string& stem, const std::string& extension,
                                             std::string_view bytes);

/// The HTML document the converter reads.
std::string draft_html_document(std::string_view body);

}  // namespace korvane::brain
