/*
 * Exports Apple Notes as numbered HTML files, converts them to text files named after their titles
 * and starts a data job on the folder that holds them. An import first makes its own working
 * folder; each failure after that removes it, and a started job takes over the removal through its
 * completion callback. The export script's output lines are matched to the HTML files by position
 * alone, so the numbering in the script, `exported_note_name` and the order of the titles have to
 * agree. Listing the folders is a separate path that runs one script and splits its output.
 */
#include "capture/notes_import.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/context.hpp"
#include "capture/data_jobs.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderScript = "tell application \"Notes\" to get name of every folder";

// Takes the export folder and the folder filter, in that order. The counter `n` names the file and
// the note's name goes to the same place in the list, so note 7 is written to "0007.html" and its
// title is the seventh output line. Setting `eof` to 0 empties the file before the write, and the
// octal escapes are the UTF-8 bytes of the guillemets around `class utf8`.
constexpr std::string_view kExportScript =
    "on run argv\n"
    "  set exportFolder to item 1 of argv\n"
    "  set folderFilter to item 2 of argv\n"
    "  set noteNames to {}\n"
    "  tell application \"Notes\"\n"
    "    if folderFilter is \"\" then\n"
    "      set theNotes to every note\n"
    "    else\n"
    "      set theNotes to every note of folder folderFilter\n"
    "    end if\n"
    "    set n to 0\n"
    "    repeat with aNote in theNotes\n"
    "      set n to n + 1\n"
    "      set noteBody to body of aNote\n"
    "      set noteName to name of aNote\n"
    "      set numberText to n as text\n"
    "      repeat while (length of numberText) < 4\n"
    "        set numberText to \"0\" & numberText\n"
    "      end repeat\n"
    "      set filePath to exportFolder & \"/\" & numberText & \".html\"\n"
    "      set fileRef to open for access (POSIX file filePath) with write permission\n"
    "      set eof of fileRef to 0\n"
    "      write noteBody to fileRef as \302\253class utf8\302\273\n"
    "      close access fileRef\n"
    "      set end of noteNames to noteName\n"
    "    end repeat\n"
    "  end tell\n"
    "  set AppleScript's text item delimiters to linefeed\n"
    "  return noteNames as text\n"
    "end run\n";

std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// A fresh private folder for one import; a name already taken gets the next clock reading.
Result<fs::path> make_work_folder() {
  auto base = platform::private_temp_dir();
  if (!base) return fail("Export-Ordner konnte nicht angelegt werden: " + base.error());
  // `mkdir` tests and claims the name in one step, so two imports cannot both get the same folder.
  // Only EEXIST is tried again, up to attempt 100; another error, such as a missing parent, ends
  // the loop at once.
  for (int attempt = 0;; ++attempt) {
    fs::path folder = *base / ("korvane-notes-" + std::to_string(now_ns()));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    const int err = errno;
    if (err != EEXIST || attempt >= 100) {
      return fail("Export-Ordner konnte nicht angelegt werden: " + platform::os_error_text(err));
    }
  }
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because `close` may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(platform::os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(platform::os_error_text(errno));
  return {};
}

void remove_folder(const fs::path& folder) {
  if (auto removed = platform::remove_tree(folder); !removed) {
    log_line("import_apple_notes", "removing the working folder failed", folder.string() + ": " + removed.error());
  }
}

bool is_regular_file_here(const fs::path& path) {
  struct stat info {};
  // `lstat` looks at the entry itself, so a symbolic link does not count even when it points to a
  // regular file.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Runs textutil on one exported note; true when it started and ended with 0.
bool convert_note(const fs::path& html, const fs::path& text) {
  platform::Command command;
  command.program = textutil_program().value_or(fs::path()).string();
  if (command.program.empty()) return false;
  command.args = {"-convert", "txt", "-output", text.string(), html.string()};
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  auto ran = platform::run(command);
  return ran && ran->status.success();
}

// The longest start of `text` of at most `max_bytes` bytes that ends at a character boundary.
std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
  // `end` trails `pos` and moves only while the limit holds: for "aé" with 2 bytes, `pos` goes to
  // 1 and then 3, `end` stays at 1, and the result is "a".
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8::next_char(text, pos);
    if (pos > max_bytes) break;
    end = pos;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

std::vector<std::string> notes_folders_from_output(std::string_view output) {
  const std::string all = utf8::trim(output);
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = all.find(", ", start);
    // After the last separator `sep` is npos, and `substr` clamps the huge count to the rest of
    // the text.
    std::string piece = utf8::trim(std::string_view(all).substr(start, sep - start));
    if (!piece.empty()) names.push_back(std::move(piece));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return names;
}

std::vector<std::string> note_titles_from_output(std::string_view output) {
  std::vector<std::string> titles;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty titles are kept, since dropping one would pair the later titles with the wrong files.
    titles.emplace_back(line);
    start = end + 1;
  }
  return titles;
}

std::string exported_note_name(std::size_t position) {
  std::string digits = std::to_string(position);
  // The padding has to match the script's: 7 gives "0007", while 12345 stays as it is.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits + ".html";
}

std::string note_title_base(std::string_view title) {
  std::string safe = utf8::trim(sanitize_file_name(title));
  safe = utf8::trim(utf8::cut_chars(safe, kNoteTitleChars));
  return safe.empty() ? std::string("Notiz") : safe;
}

std::string NoteNames::reserve(std::string_view title) {
  const std::string base = note_title_base(title);
  constexpr std::string_view kExtension = ".md";
  for (unsigned long long n = 1;; ++n) {
    // The suffix comes out of the byte budget: with " (2)" the base keeps at most 255 - 3 - 4 =
    // 248 bytes.
    const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    // A wide script's 120 characters can take 480 bytes; the name must still be creatable.
    std::string candidate =
        cut_bytes(base, kFileNameBytes - kExtension.size() - suffix.size()) + suffix;
    // `insert` refuses a name already held, which moves on to the next number: "Einkauf" and then
    // "EINKAUF" give "Einkauf.md" and "EINKAUF (2).md".
    if (taken_.insert(utf8::to_lower(candidate)).second) return candidate + std::string(kExtension);
  }
}

std::optional<fs::path> textutil_program() {
  if (auto stand_in = platform::tool_override(platform::Tool::Textutil)) {
    // An override that is set but empty means there is no textutil, even on macOS.
    if (stand_in->empty()) return std::nullopt;
    return stand_in;
  }
  if (platform::os() == platform::Os::MacOS) return fs::path("/usr/bin/textutil");
  return std::nullopt;
}

Result<std::vector<std::string>> apple_notes_folders(const NotesLimits& limits) {
  auto output = platform::run_osascript(osascript_command(kFolderScript), limits.list);
  if (!output) return fail(output.error());
  return notes_folders_from_output(*output);
}

Result<std::size_t> import_apple_notes(core::AppHandle app, const std::string& folder,
                                       const NotesLimits& limits) {
  auto work = make_work_folder();
  if (!work) return fail(work.error());
  const fs::path script = *work / "export.applescript";
  if (auto written = write_new_file(script, kExportScript); !written) {
    remove_folder(*work);
    return fail("AppleScript konnte nicht geschrieben werden: " + written.error());
  }

  platform::Command command;
  command.program = osascript_program().value_or(fs::path()).string();
  command.args = {script.string(), work->string(), folder};
  auto output = platform::run_osascript(std::move(command), limits.export_notes);
  if (!output) {
    remove_folder(*work);
    return fail(output.error());
  }
  std::error_code ec;
  // Removed before the hand-over so that the data job does not find the script among the notes; an
  // error here does not stop the import.
  fs::remove(script, ec);

  NoteNames names;
  std::size_t converted = 0;
  const std::vector<std::string> titles = note_titles_from_output(*output);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const fs::path html = *work / exported_note_name(i + 1);
    // A missing export takes no title, so the names of the others stay as they would be.
    if (!is_regular_file_here(html)) continue;
    // The name stays reserved even when the conversion fails, so a later equal title still gets
    // the next number.
    const fs::path text = *work / names.reserve(titles[i]);
    if (convert_note(html, text)) ++converted;
    fs::remove(html, ec);
  }

  if (converted == 0) {
    remove_folder(*work);
    return fail(std::string(kNoNotesText));
  }
  // The callback can run after this function has returned, so it holds its own copy of the path
  // instead of a reference to `work`.
  const fs::path done_folder = *work;
  if (auto started = run_data_job(app, {"--import-dir", work->string()},
                                  [done_folder] { remove_folder(done_folder); });
      !started) {
    remove_folder(*work);
    return fail(started.error());
  }
  return converted;
}

const core::CommandTable& notes_import_commands() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const core::CommandTable table = {
      {"apple_notes_folders",
       [](core::CommandContext&) -> Result<json> {
         auto folders = apple_notes_folders();
         if (!folders) return Error{folders.error()};
         return json(*folders);
       }},
      {"import_apple_notes",
       [](core::CommandContext& ctx) -> Result<json> {
         auto folder = ctx.args.optional_string("folder");
         if (!folder) return Error{folder.error()};
         // A missing `folder` argument becomes the empty filter, for which the script exports
         // every note.
         auto converted = import_apple_notes(ctx.app, folder->value_or(std::string()));
         if (!converted) return Error{converted.error()};
         return json(*converted);
       }},
  };
  return table;
}

}  // namespace korvane::capture
