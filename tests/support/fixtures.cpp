/*
 * Supplies the interpreters, files and waits that tests lean on. python3 asks the interpreter
 * found on PATH for its own location, and stand_in_interpreter writes that path, together with the
 * behaviour variables, into a shell script that hands over to it. process_state reads procfs
 * through read_file, and not_running turns the answer into a yes or no that suits eventually.
 */
#include "support/fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvane::testing {

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(KORVANE_FIXTURES_DIR) / relative;
}

std::filesystem::path engine_script() { return fixture_path("engine/fake_engine.py"); }

const std::string& python3() {
  // A version manager's wrapper on PATH would add a process and read its own variables; the
  // tests want the interpreter itself.
  static const std::string path = [] {
    // The bare name stays as the fallback when popen fails or the command prints nothing.
    std::string found = "python3";
    if (FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)'", "r")) {
      char line[4096];
      if (std::fgets(line, sizeof line, pipe)) {
        found = line;
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
      }
      ::pclose(pipe);
    }
    return found;
  }();
  return path;
}

namespace {

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes in sh, so the text is closed, an escaped quote
      // added and the text reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::filesystem::path stand_in_interpreter(const std::filesystem::path& folder, const std::string& name,
                                           const std::string& steps,
                                           const std::filesystem::path& record) {
  const auto path = folder / name;
  std::ofstream script(path, std::ios::binary | std::ios::trunc);
  script << "#!/bin/sh\n";
  script << "KORVANE_FAKE_ENGINE=" << shell_quote(steps) << "\nexport KORVANE_FAKE_ENGINE\n";
  if (!record.empty()) {
    script << "KORVANE_FAKE_ENGINE_RECORD=" << shell_quote(record.string())
           << "\nexport KORVANE_FAKE_ENGINE_RECORD\n";
  }
  // exec replaces the shell and keeps its process id, so whoever starts the script holds the pid
  // of the interpreter itself.
  script << "exec " << shell_quote(python3()) << " \"$@\"\n";
  // Linux refuses to execute a file that is still open for writing, so the stream is closed before
  // the path is handed out.
  script.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

ScopedTempDir::ScopedTempDir() {
  // mkdtemp writes the chosen name over the X's in place, hence a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // The overload with an error code reports a failure there; an exception leaving a destructor
  // would end the program.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

char process_state(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return 0;
  // The command name in parentheses may itself hold spaces and parentheses, so the search runs
  // from the end: in "42 (a) b) S 1" the last ')' is followed by a space and then the state S.
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return '?';
  return stat[close_paren + 2];
}

bool not_running(int pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z';
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Asks once more at the deadline, as the condition may have come true since the loop's check.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace korvane::testing
