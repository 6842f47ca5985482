#pragma once
// The application folders of the app tests. The program finds its folders through the
// environment (XDG base directories and HOME); this test program points them into one private
// temporary folder, once, before the first test and before any thread exists, so no test reads
// or writes the user's own files.

#include <filesystem>

namespace korvane::testing {

struct AppFolders {
  std::filesystem::path root;
  std::filesystem::path config;  ///< $XDG_CONFIG_HOME/Korvane
  std::filesystem::path cache;   ///< $XDG_CACHE_HOME/Korvane
  std::filesystem::path state;   ///< $XDG_STATE_HOME/Korvane
  std::filesystem::path marker;  ///< $XDG_DATA_HOME/de.talvik.korvane
};

const AppFolders& app_folders();

}  // namespace korvane::testing
