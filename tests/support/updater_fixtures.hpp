#pragma once
/// Helpers of the updater tests: signing with the test key through the minisign tool, packing
/// archives from a description, a self-signed certificate for 127.0.0.1 and the local HTTPS
/// server (tests/fixtures/updater/server.py) that a test starts and stops.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace korvane::testing {

/// Runs a program to its end; standard output when it exits with 0, else the test fails and
/// the result is empty.
std::string run_or_fail(const std::string& program, const std::vector<std::string>& args);

/// Standard Base64 of bytes, and back.
std::string base64_text(std::string_view bytes);
std::string from_base64(std::string_view text);

/// The test key pair made with `minisign -G -W`.
std::filesystem::path test_signing_key();
std::filesystem::path test_public_key();

/// The minisign signature file of `file`, made by the minisign tool (prehashed unless `legacy`).
std::string minisign_signature(const std::filesystem::path& file, bool legacy = false,
                               const std::filesystem::path& key = test_signing_key(),
                               const std::string& trusted_comment = "korvane test package");

/// A new password-less key pair in `dir`: {secret key, public key}.
std::pair<std::filesystem::path, std::filesystem::path> make_signing_key(
    const std::filesystem::path& dir);

/// Writes a gzip-compressed tar archive from a JSON description (see fixtures/updater/pack.py).
void pack_archive(const std::filesystem::path& out, const std::string& layout,
                  const std::string& format = "gnu");

/// A self-signed certificate and key for the address 127.0.0.1, made by openssl in `dir`.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir);

/// The HTTPS test server on 127.0.0.1 and a free port, serving the files of `root`; stopped
/// (killed and reaped) when the holder ends. Without a certificate it speaks plain HTTP. Its
/// POST requests are the webhook receiver (see fixtures/updater/server.py).
class HttpsTestServer {
 public:
  HttpsTestServer(const std::filesystem::path& root, const TestCertificate& certificate);
  explicit HttpsTestServer(const std::filesystem::path& root);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool running() const { return port_ != 0; }
  /// "https://127.0.0.1:<port>" (or "http://…") + path.
  std::string url(const std::string& path) const;
  /// The POST requests received so far, oldest first: {method, path, headers, body}.
  std::vector<nlohmann::json> received() const;

 private:
  void start(std::vector<std::string> args);

  std::filesystem::path root_;
  bool https_ = true;
  std::optional<platform::Child> child_;
  int port_ = 0;
};

}  // namespace korvane::testing
