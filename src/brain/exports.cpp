/*
 * Builds file names and writes exports into the Downloads folder, as plain Markdown or as a
 * document converted from HTML by LibreOffice. Both ways end in write_new_file, which looks for a
 * free name and leaves the final decision to a write that refuses to replace. Names are a prefix,
 * a shortened label and the seconds of the clock, sized so that a copy suffix still fits. The
 * conversion works in a scratch folder of its own, and only its finished bytes reach Downloads.
 */
#include "brain/exports.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/glib_holders.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"

namespace korvane::brain {
namespace {

// The highest suffix is " (10000)", exactly the 8 bytes of kCopySuffixBytes; a limit with more
// digits needs more room there too.
constexpr int kMaxNameAttempts = 10000;

std::int64_t now_secs() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock set before 1970 counts as 0, so no minus sign gets into a file name.
  return secs < 0 ? 0 : secs;
}

// Lossy for names that are not valid UTF-8, so the text can differ from the path on disk; file
// access keeps using the path itself.
std::string path_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

// The account's home from the user database, for a process started without HOME.
std::filesystem::path account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r reports an unknown user by returning 0 with a null result, so both are tested. An
  // empty path means no home was found, and export_folder then keeps the folder it had.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  // pw_dir points into the local buffer; building the returned path copies it before the buffer
  // goes away.
  return found->pw_dir;
}

std::string file_uri(const std::filesystem::path& path) {
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return "file://" + path.string();
  return uri.get();
}

// A private folder for one conversion: LibreOffice's profile and its output.
class ScratchFolder {
 public:
  static Result<ScratchFolder> create() {
    auto base = platform::private_temp_dir();
    if (!base) return Error{base.error()};
    std::string pattern = (*base / "korvane-docx-XXXXXX").string();
    // mkdtemp creates the folder and replaces the X characters in place, so pattern holds the real
    // name afterwards. errno is read at once, before another call can change it.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::os_error_text(errno));
    return ScratchFolder(pattern);
  }
  // The source is cleared explicitly because a moved-from path has no guaranteed value; its
  // destructor would otherwise remove the folder the new object still uses.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    (void)platform::remove_tree(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

std::string file_label_slug(std::string_view label) {
  // The second trim is needed because the cut can leave a blank at the end: 79 letters, a space
  // and another word end as the 79 letters.
  std::string part = utf8::trim(utf8::cut_chars(utf8::trim(sanitize_file_name(label)), 80));
  return part.empty() ? std::string("Bericht") : part;
}

}  // namespace

Result<std::string> export_markdown(const std::string& stem, std::string_view content) {
  auto folder = export_folder();
  if (!folder) return Error{folder.error()};
  auto written = write_new_file(*folder, stem, ".md", content);
  if (!written) return Error{written.error()};
  return path_text(*written);
}

std::string labelled_stem(std::string_view prefix, std::string_view label, std::string_view secs,
                          std::string_view extension) {
  // Cut by bytes, so the whole name fits the file system also in a wide script.
  const std::string tail = "-" + std::string(secs);
  // With the 16-byte prefix "korvane-entwurf-", ten digits of seconds and ".docx", the fixed bytes
  // are 16 + 11 + 5 = 32. That leaves 255 - 32 - 8 = 215 bytes, so 80 characters of three bytes
  // each (240) are cut to 71 characters (213).
  std::string part = fit_name_part(file_label_slug(label), prefix.size() + tail.size() + extension.size());
  // The slug is never empty, so this applies only when the fixed bytes leave too little room for
  // its first character.
  if (part.empty()) part = "Bericht";
  return std::string(prefix) + part + tail;
}

Result<std::filesystem::path> export_folder() {
  auto folder = platform::downloads_dir();
  // Without a home in the environment the folder would land below the working folder.
  if (folder.is_relative()) {
    if (auto home = account_home(); !home.empty()) folder = home / "Downloads";
  }
  std::error_code ec;
  // A folder that already exists is no error here; ec is set only when it cannot be made.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return folder;
}

std::string fit_name_part(std::string_view part, std::size_t fixed_bytes) {
  // std::min keeps the unsigned subtraction from wrapping: 250 fixed bytes plus 8 count as 255 and
  // leave a room of 0.
  const std::size_t room = kMaxFileNameBytes - std::min(kMaxFileNameBytes, fixed_bytes + kCopySuffixBytes);
  return utf8::trim_end(utf8::cut_bytes(part, room));
}

Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder,
                                             const std::string& stem, const std::string& extension,
                                             std::string_view bytes) {
  // Whether the name is taken; a look that fails for another reason is the answer.
  const auto taken = [](const std::filesystem::path& path) -> Result<bool> {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    const auto type = std::filesystem::symlink_status(path, ec).type();
    // Tested before ec, because a missing path can set ec as well and would then look like a
    // failure.
    if (type == std::filesystem::file_type::not_found) return false;
    if (ec) return fail(platform::os_error_text(ec));
    return true;
  };
  // The first round tries the plain name and the second " (2)"; there is no " (1)".
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::string name =
        n == 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
    const auto path = folder / name;
    auto before = taken(path);
    if (!before) return Error{before.error()};
    if (*before) continue;
    // replace_existing = false is what protects an existing file; the look before it only saves
    // useless writes. The folder must already exist.
    auto written = platform::write_file_atomic(
        path, bytes, {.mode = 0644, .create_parent = false, .replace_existing = false});
    if (written) return path;
    // Someone took the name between the look and the write: try the next one.
    if (auto after = taken(path); after && *after) continue;
    // The name is still free, or the second look failed too: the error of the write is the one
    // reported.
    return Error{written.error()};
  }
  return fail(platform::os_error_text(EEXIST));
}

std::string draft_html_document(std::string_view body) {
  std::string document = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
  document.append(body);
  document.append("</body></html>");
  return document;
}

Result<std::string> export_answer_markdown(std::string_view content) {
  return export_markdown("korvane-antwort-" + std::to_string(now_secs()), content);
}

Result<std::string> export_draft_markdown(std::string_view label, std::string_view content) {
  return export_markdown(labelled_stem("korvane-entwurf-", label, std::to_string(now_secs()), ".md"), content);
}

Result<std::string> export_draft_docx(std::string_view label, std::string_view html) {
  auto folder = export_folder();
  if (!folder) return Error{folder.error()};
  // Taken once, so the temporary file and the exported document carry the same seconds even if the
  // conversion takes longer.
  const std::string secs = std::to_string(now_secs());

  auto source = platform::write_temp_file("korvane-entwurf-" + secs + "-", ".html",
                                          draft_html_document(html));
  if (!source) return Error{source.error()};
  const std::string stem = labelled_stem("korvane-entwurf-", label, secs, ".docx");

  // The folder lives until the function returns, so profile and output are removed on failures as
  // well as on success.
  auto scratch = ScratchFolder::create();
  if (!scratch) return Error{scratch.error()};
  const auto out_dir = scratch->path() / "out";

  const auto soffice = platform::find_tool(platform::Tool::Soffice);
  if (!soffice || soffice->empty()) {
    return fail("LibreOffice nicht gefunden: der Word-Export braucht LibreOffice (soffice)");
  }
  platform::Command command;
  command.program = soffice->string();
  // A profile of its own keeps the conversion away from a LibreOffice the user has open.
  command.args = {"-env:UserInstallation=" + file_uri(scratch->path() / "profile"),
                  "--headless",
                  "--norestore",
                  "--convert-to",
                  "docx:MS Word 2007 XML",
                  "--outdir",
                  out_dir.string(),
                  source->path().string()};
  // With no input to read, the converter cannot wait for an answer nobody gives.
  command.in = platform::Stdio::Null;
  int error_code = 0;
  auto converter = platform::spawn(command, error_code);
  if (!converter) return fail("LibreOffice-Start fehlgeschlagen: " + platform::os_error_text(error_code));
  // Blocks until the converter has ended; there is no time limit here.
  const auto ran = converter->communicate();

  const std::string stderr_text = utf8::trim(utf8::decode_lossy(ran.err));
  const auto failure = [&]() -> Error {
    return fail(stderr_text.empty() ? std::string("LibreOffice fehlgeschlagen") : stderr_text);
  };
  if (!ran.status.success()) return failure();
  // LibreOffice can end with 0 without having written anything.
  const auto converted =
      platform::read_whole_file(out_dir / (source->path().stem().string() + ".docx")).bytes;
  if (!converted || converted->empty()) {
    log_line("export_draft_docx", "converter wrote no document", ran.status.describe());
    return failure();
  }
  // The bytes go through the same naming as Markdown, so a taken name gets a suffix here too.
  auto written = write_new_file(*folder, stem, ".docx", *converted);
  if (!written) return Error{written.error()};
  return path_text(*written);
}

}  // namespace korvane::brain
