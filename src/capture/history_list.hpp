#pragma once
/// What the history's two files share. The list reader (history_list.cpp) keeps the list of the
/// file last read between reads; the store (history.cpp) rewrites the file on a deletion and has
/// that list dropped first, so that the next read starts from the file as it is. Only those two
/// files include this; every other module goes through history.hpp. Safe from any thread.

#include <filesystem>

namespace korvane::capture {

/// The next read of `path` reads it whole (its lines are about to change in place).
void forget_list(const std::filesystem::path& path);

}  // namespace korvane::capture
