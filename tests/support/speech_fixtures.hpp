#pragma once
/// Helpers of the download and speech tests: the local HTTP stand-in of the download hosts
/// (tests/fixtures/downloads/server.py), a free loopback port, and the stand-in llama-server
/// (tests/fixtures/speech/llama_server.py) installed with two small model files into a data
/// folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace korvane::testing {

/// The HTTP stand-in on 127.0.0.1 and a free port, serving the files of `root`; stopped when
/// the holder ends.
class DownloadServer {
 public:
  explicit DownloadServer(const std::filesystem::path& root);
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  /// "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "") const;
  /// The lines of requests.log so far.
  std::string requests() const;

 private:
  std::filesystem::path root_;
  std::optional<platform::Child> child_;
  int port_ = 0;
};

/// A loopback port nobody listens on at the moment of the call.
std::uint16_t free_port();

/// Writes the stand-in llama-server to `program` (made executable) with these environment
/// values as defaults (a value in the child's own environment wins), and the two small speech
/// model files below `data_dir`/llama/models.
void install_stand_in_llama(const std::filesystem::path& program,
                            const std::map<std::string, std::string>& env);
void install_speech_models(const std::filesystem::path& data_dir);

}  // namespace korvane::testing
