/*
 * Gives a test callbacks that return constants and count their calls in the FixedSource they came
 * from, a uniquely named folder on disk, and byte-exact reading and writing of files.
 */
#pragma once
// Helpers of the settings tests: a defaults source with fixed answers that counts its probes,
// and a temporary folder removed after the test, also after a failed assertion.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/settings.hpp"

namespace korvane::settings::testing {

inline constexpr const char* kStdioUrl = "stdio:/opt/korvane-test/gbrain serve";
inline constexpr const char* kHome = "/home/anna";

struct FixedSource {
  std::atomic<int> url_probes{0};
  std::atomic<int> home_reads{0};

  // Both callbacks capture this, so the FixedSource must outlive the returned source and its
  // copies.
  DefaultsSource source() {
    return {[this] {
              ++url_probes;
              return std::string(kStdioUrl);
            },
            [this] {
              ++home_reads;
              return std::filesystem::path(kHome);
            }};
  }
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-settings-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // Without owner rights, which a test may have taken away, remove_all could not empty the
    // folder. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace korvane::settings::testing
