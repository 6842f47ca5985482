/*
 * Runs an external command to its end with empty input, keeping its two output streams apart, and
 * looks up executables on a search path. A run creates the pipes, spawns the child, closes the
 * parent's write ends, drains both pipes and only then reaps the child; waiting first could block
 * forever on a child stuck at a full pipe. Failing to start or to be waited for is reported in
 * `start_error`, while a command that ran and failed shows only in `exit_code`. There is no time
 * limit.
 */
#include "runtime/probe_process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.hpp"

extern char** environ;

namespace korvane::runtime {
namespace {

std::string system_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Owns one descriptor, with -1 for none. It cannot be copied, so two owners never close the same
// number, and `reset` may be repeated. `drain` reads -1 as "this pipe has ended".
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads both pipes until each reports its end, so a child that fills one of them never stalls.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  char buffer[4096];
  while (out_fd.fd >= 0 || err_fd.fd >= 0) {
    // Rebuilt each round because an ended pipe drops out. The three arrays run in parallel, so
    // index 0 still leads to the right string when only stderr is left.
    pollfd fds[2];
    nfds_t count = 0;
    Fd* owners[2];
    std::string* sinks[2];
    if (out_fd.fd >= 0) {
      fds[count] = {out_fd.fd, POLLIN, 0};
      owners[count] = &out_fd;
      sinks[count++] = &out;
    }
    if (err_fd.fd >= 0) {
      fds[count] = {err_fd.fd, POLLIN, 0};
      owners[count] = &err_fd;
      sinks[count++] = &err;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up is read as well: bytes may still be buffered, and `read` gives those first and 0
      // afterwards.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->reset();
      }
    }
  }
}

}  // namespace

ProbeOutcome run_probe_process(const std::string& program, const std::vector<std::string>& args) {
  ProbeOutcome outcome;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 lack the
  // flag and stay open as its stdout and stderr.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    outcome.start_error = system_text(errno);
    return outcome;
  }
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.start_error = system_text(errno);
    return outcome;
  }
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new process group, so a Ctrl+C in the terminal does
  // not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Must come before `drain`: while this process holds a write end, the pipe never reports its
  // end.
  out_write.reset();
  err_write.reset();
  // posix_spawnp returns its error code instead of leaving it in errno.
  if (spawn_error != 0) {
    outcome.start_error = system_text(spawn_error);
    return outcome;
  }

  drain(out_read, err_read, outcome.out, outcome.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome.start_error = system_text(errno);
      return outcome;
    }
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: a child ended by SIGKILL (9) answers 137.
    outcome.exit_code = 128 + WTERMSIG(status);
  }
  return outcome;
}

std::optional<std::string> find_on_path(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // `<=` lets a trailing colon count as an empty last entry: "/bin:" gives "/bin", then ".". An
  // empty value gives just ".".
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string folder(path_value.substr(start, end - start));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + std::string(name);
    struct stat info {};
    // Folders usually carry the execute bit too, so the regular-file test is what keeps them out.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name) {
  return find_on_path(name, platform::env_text("PATH").value_or(""));
}

}  // namespace korvane::runtime
