#pragma once
/// Keeping a document that did not read out of the way of the write about to replace it.
///
/// A status document or store that cannot be read or parsed is never silently overwritten: the
/// writer that is about to replace it first keeps it aside as "<name>.invalid" (an older copy
/// there is replaced), where the user or support can still find it. Bytes that could be read are
/// copied (the document stays in place until the new one replaces it); a file that could not even
/// be read is moved. A missing file needs nothing. Callers hold the document's lock around their
/// read, this call and their write. Safe from any thread.

#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"

namespace korvane::platform {

/// `path` with ".invalid" appended.
std::filesystem::path invalid_copy_path(const std::filesystem::path& path);

/// Keeps `path` aside as described; `current` is what the caller's read of it gave. Fails with
/// the system's text when the copy or the move fails.
Status keep_unreadable_aside(const std::filesystem::path& path, const FileRead& current);

/// A store's write: `text` replaces `path` atomically (0600), after a current file that did not
/// read (`current_reads` false) has been kept aside. When it cannot be kept aside, nothing is
/// replaced and the error names the copy and the system's text; a failed write gives the
/// system's text.
Status replace_keeping_unreadable_aside(const std::filesystem::path& path, const FileRead& current,
                                        bool current_reads, std::string_view text);

/// A status document's read, change and write under its lock. `read` turns what the file gave
/// into its value (none: it does not read, a missing file included); `change` edits the value,
/// which starts empty when there was none; `write` gives the new text, which replaces the file as
/// `replace_keeping_unreadable_aside` does.
template <class Read, class Change, class Write>
Status update_document(const std::filesystem::path& path, Read read, Change change, Write write) {
  using Value = typename std::invoke_result_t<Read&, const FileRead&>::value_type;
  auto lock = lock_document(path);
  const auto current = read_whole_file(path);
  std::optional<Value> loaded = read(current);
  const bool reads = loaded.has_value();
  Value value = reads ? std::move(*loaded) : Value{};
  change(value);
  return replace_keeping_unreadable_aside(path, current, reads, write(std::as_const(value)));
}

/// How `edit_document` writes the edited file back.
struct EditOptions {
  std::optional<mode_t> mode;         ///< none: the rights the file had
  std::string_view write_error_prefix;  ///< put before the system's text of a failed write
};

/// The rights of the file at `path`, or the system's text.
Result<mode_t> file_rights(const std::filesystem::path& path);

/// An edit of a document another program owns, which must already exist and read: it is never
/// made or kept aside, only edited (through a link to it). Under the document's lock, `read`
/// turns what the file gave into its value or fails with its own text; `change` edits the value
/// and says whether there is anything to write (a failure stops too); `write` gives the new text,
/// which replaces the file atomically.
template <class Read, class Change, class Write>
Status edit_document(const std::filesystem::path& path, Read read, Change change, Write write,
                     const EditOptions& options = {}) {
  auto lock = lock_document(path);
  auto value = read(read_whole_file(path));
  if (!value) return Error{value.error()};
  const Result<bool> changed = change(*value);
  if (!changed) return Error{changed.error()};
  if (!*changed) return {};
  Result<mode_t> mode = options.mode ? Result<mode_t>{*options.mode} : file_rights(path);
  if (!mode) return Error{mode.error()};
  auto written = write_file_atomic(path, write(std::as_const(*value)),
                                   {.mode = *mode, .create_parent = false});
  if (!written) return fail(std::string(options.write_error_prefix) + written.error());
  return {};
}

}  // namespace korvane::platform
