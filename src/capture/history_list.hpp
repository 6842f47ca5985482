#pragma once
/// What the history's two files share. The list reader (history_list.cpp) keeps the list of the
/// file last read between reads; the store (history.cpp) rewrites the file on a deletion and has
/// that list changed to match, so that the next read starts from the file as it is. Only those two
/// files (and their tests) include this; every other module goes through history.hpp. Safe from
/// any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace korvane::capture {

/// What `splice_list_line` made of a line.
enum class SplicedLine {
  listed,    ///< its list form was appended
  left_out,  ///< the list leaves it out (deleted)
  unsure,    ///< not in the form the program writes: the reader decides, nothing was appended
};

/// Line `id` in list form, appended to `out` as the compact text `history_list_entry` and the
/// writer would give, made from the line's own bytes without a parse. Only for a line in the form
/// the writer gives (as the program writes every line); any other is `unsure`.
SplicedLine splice_list_line(std::string_view line, std::uint64_t id, std::string& out);

/// The next read of `path` reads it whole (its lines are about to change in place).
void forget_list(const std::filesystem::path& path);

/// A deletion rewrote `path` (the history lock held), which stood as `before`: line `id` is
/// deleted, every other line is as it was. A list kept of the whole file as it stood is kept for
/// the new one, whose open descriptor is `rewritten`; any other is dropped.
void list_after_deletion(const std::filesystem::path& path, const struct stat& before, std::uint64_t id,
                         int rewritten);

}  // namespace korvane::capture
