/*
 * Drives outside tools to make signatures, archives and certificates, and runs a local web server
 * as a child process. The tools that run to an end go through run_or_fail, which records a test
 * failure and returns empty text, so its callers carry on after a failed tool. Both
 * HttpsTestServer constructors only choose arguments for start, which spawns the server and learns
 * its port; url and running depend on that port.
 */
#include "support/updater_fixtures.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <sstream>

#include "support/fixtures.hpp"

namespace korvane::testing {

std::string run_or_fail(const std::string& program, const std::vector<std::string>& args) {
  platform::Command command;
  command.program = program;
  command.args = args;
  auto ran = platform::run(std::move(command));
  if (!ran.ok()) {
    ADD_FAILURE() << program << " could not start: " << ran.error();
    return {};
  }
  // A good result from run only says that the program was started; whether it succeeded is in its
  // exit status. The failure text quotes its error output.
  if (!ran->status.success()) {
    ADD_FAILURE() << program << " failed (" << ran->status.describe() << "): " << ran->err;
    return {};
  }
  return ran->out;
}

std::string base64_text(std::string_view bytes) {
  // GLib allocates the result, so it is copied into a string and released with g_free.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

std::string from_base64(std::string_view text) {
  // g_base64_decode reads up to a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  gsize length = 0;
  guchar* decoded = g_base64_decode(copy.c_str(), &length);
  // The length is passed along because decoded bytes may contain zeros, which would cut a C string
  // short.
  std::string bytes(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  return bytes;
}

std::filesystem::path test_signing_key() { return fixture_path("updater/signing-test.key"); }
std::filesystem::path test_public_key() { return fixture_path("updater/signing-test.pub"); }

std::string minisign_signature(const std::filesystem::path& file, bool legacy,
                               const std::filesystem::path& key,
                               const std::string& trusted_comment) {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", key.string(), "-m", file.string(), "-x", sig,
                                   "-t", trusted_comment};
  // The flag goes right after -S, giving -S -l -s and so on; further back it could split an option
  // from its value.
  if (legacy) args.insert(args.begin() + 1, "-l");
  run_or_fail("minisign", args);
  auto text = read_file(sig);
  // The text has been read by now, so no signature file stays beside the signed one. Removing a
  // file that a failed run never made is not an error.
  std::filesystem::remove(sig);
  return text;
}

std::pair<std::filesystem::path, std::filesystem::path> make_signing_key(
    const std::filesystem::path& dir) {
  const auto secret = dir / "other.key";
  const auto public_key = dir / "other.pub";
  // -W leaves the secret key without a password, so nothing prompts for one. The file names are
  // fixed, and -f lets a second call in the same folder replace the first pair.
  run_or_fail("minisign", {"-G", "-W", "-f", "-s", secret.string(), "-p", public_key.string()});
  return {secret, public_key};
}

void pack_archive(const std::filesystem::path& out, const std::string& layout,
                  const std::string& format) {
  run_or_fail(python3(), {fixture_path("updater/pack.py").string(), out.string(), format, layout});
}

TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  TestCertificate certificate{dir / "cert.pem", dir / "key.pem"};
  // -nodes leaves the key unencrypted, so a server can load it without a passphrase. The address
  // also stands in subjectAltName, where TLS clients look for it. The certificate expires after
  // two days, so it is meant to be made anew for a run.
  run_or_fail("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                          certificate.key.string(), "-out", certificate.cert.string()});
  return certificate;
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& root,
                                 const TestCertificate& certificate)
    : root_(root) {
  start({root.string(), certificate.cert.string(), certificate.key.string()});
}

// https_ turns false so that url writes the scheme the server speaks when started with --http.
HttpsTestServer::HttpsTestServer(const std::filesystem::path& root) : root_(root), https_(false) {
  start({"--http", root.string()});
}

void HttpsTestServer::start(std::vector<std::string> args) {
  platform::Command command;
  command.program = python3();
  command.args = {fixture_path("updater/server.py").string()};
  // The script path has to come first: Python passes what follows it on to the script.
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.err = platform::Stdio::Inherit;
  auto spawned = platform::spawn(command);
  if (!spawned.ok()) {
    ADD_FAILURE() << "the test server could not start: " << spawned.error();
    // The constructor still completes; running then answers false and the destructor has nothing
    // to stop.
    return;
  }
  child_.emplace(std::move(spawned.value()));
  // The first line is the port; the server prints it once it listens.
  auto out = child_->take_output();
  if (auto line = out->read_line()) port_ = std::atoi(line->c_str());
  if (port_ == 0) ADD_FAILURE() << "the test server did not say its port";
}

HttpsTestServer::~HttpsTestServer() {
  if (!child_) return;
  child_->kill();
  child_->wait();
}

std::string HttpsTestServer::url(const std::string& path) const {
  return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<nlohmann::json> HttpsTestServer::received() const {
  std::vector<nlohmann::json> requests;
  // A file that does not exist yet reads as empty text, so the result is an empty list before the
  // first request.
  std::istringstream lines(read_file(root_ / "received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    // A line that does not parse is kept as a discarded value and does not throw.
    if (!line.empty()) requests.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return requests;
}

}  // namespace korvane::testing
