#pragma once
/// Points the program's folders (HOME, the XDG base directories, TMPDIR) into one private
/// temporary folder for a whole test program, so no test reads or writes the user's own files:
/// call `use_private_folders()` from a static initializer of the program; it registers a test
/// environment that sets the variables before the first test and before any thread exists, and
/// removes the folder at the end.

#include <filesystem>

namespace korvane::testing {

struct PrivateFolders {
  std::filesystem::path root;
  std::filesystem::path config;  ///< $XDG_CONFIG_HOME/Korvane
  std::filesystem::path data;    ///< $XDG_DATA_HOME/Korvane
  std::filesystem::path cache;   ///< $XDG_CACHE_HOME/Korvane
  std::filesystem::path state;   ///< $XDG_STATE_HOME/Korvane
  std::filesystem::path marker;  ///< $XDG_DATA_HOME/de.talvik.korvane
  std::filesystem::path tmp;     ///< $TMPDIR
};

/// Registers the environment (once); the folders are set from the first test on.
bool use_private_folders();
const PrivateFolders& private_folders();

}  // namespace korvane::testing
