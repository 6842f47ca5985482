/*
 * Provides the outside pieces that download and speech tests need: a Python HTTP server run as a
 * child process, a loopback port number, a Python launcher posing as a program, and model files of
 * a few bytes. DownloadServer learns its port from the child's first line of output, and url
 * depends on it.
 */
#include "support/speech_fixtures.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::testing {

namespace fs = std::filesystem;

DownloadServer::DownloadServer(const fs::path& root) : root_(root) {
  platform::Command command;
  command.program = python3();
  command.args = {fixture_path("downloads/server.py").string(), root.string()};
  command.err = platform::Stdio::Inherit;
  auto spawned = platform::spawn(command);
  if (!spawned.ok()) {
    // ADD_FAILURE records the failure without stopping the test, so the object lives on with port
    // 0 and no child, which the destructor allows for.
    ADD_FAILURE() << "the download server could not start: " << spawned.error();
    return;
  }
  child_.emplace(std::move(spawned.value()));
  auto out = child_->take_output();
  // atoi turns text that is not a number into 0, the same value a missing line leaves, so the
  // check below covers both.
  if (auto line = out->read_line()) port_ = std::atoi(line->c_str());
  if (port_ == 0) ADD_FAILURE() << "the download server did not say its port";
}

DownloadServer::~DownloadServer() {
  if (!child_) return;
  // Killed first, because waiting for a server that is still serving might never return.
  child_->kill();
  child_->wait();
}

std::string DownloadServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string DownloadServer::requests() const { return read_file(root_ / "requests.log"); }

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port; getsockname then tells which one it took.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  // Stays 0 when bind or getsockname fails, so 0 means no port was found.
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    // The field is in network byte order: without the conversion, port 8080 (0x1F90) would read as
    // 36895 (0x901F) on a little-endian machine.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

std::string python_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Backslash and quote each get a backslash in front, so a\b's becomes 'a\\b\'s'.
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

void install_stand_in_llama(const fs::path& program, const std::map<std::string, std::string>& env) {
  fs::create_directories(program.parent_path());
  const auto script = fixture_path("speech/llama_server.py").string();
  std::ofstream out(program);
  out << "#!" << python3() << "\n"
      << "import os, runpy, sys\n";
  for (const auto& [name, value] : env) {
    out << "os.environ.setdefault(" << python_text(name) << ", " << python_text(value) << ")\n";
  }
  // runpy runs the script inside this same process as __main__, so the process id stays the same
  // and the arguments after argv[0] reach it unchanged.
  out << "sys.argv[0] = " << python_text(script) << "\n"
      << "runpy.run_path(" << python_text(script) << ", run_name='__main__')\n";
  out.close();
  fs::permissions(program, fs::perms::owner_all);
}

void install_speech_models(const fs::path& data_dir) {
  const auto models = data_dir / "llama" / "models";
  fs::create_directories(models);
  // Each temporary stream is flushed and closed at the end of its statement. The folder has to
  // exist first, since ofstream creates no directories.
  std::ofstream(models / "voxtral-mini-3b.gguf") << "GGUF model";
  std::ofstream(models / "voxtral-mini-3b-mmproj.gguf") << "GGUF encoder";
}

}  // namespace korvane::testing
