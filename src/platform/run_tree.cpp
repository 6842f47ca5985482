#include "platform/run_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace korvane::platform {
namespace {

// A tree that keeps starting processes faster than they can be stopped is given up on after this
// many looks; what was found by then is killed.
constexpr int kMaxRounds = 200;
// An environment larger than this is not a run's (the kernel allows a few MiB at most).
constexpr std::size_t kMaxEnvironmentBytes = 8 * 1024 * 1024;

struct Proc {
  int pid = 0;
  int parent = 0;
  char state = '?';
  std::uint64_t start_time = 0;
};

bool ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }
bool stopped(char state) { return state == 'T' || state == 't'; }

// Reads a file of /proc whole, up to `limit` bytes; none when it cannot be opened.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > limit) break;
  }
  ::close(fd);
  return bytes;
}

std::optional<Proc> read_stat(int pid) {
  const auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  // "pid (comm) state ppid pgrp ...": the name may hold blanks and parentheses.
  const auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  Proc proc;
  proc.pid = pid;
  proc.state = (*text)[close + 2];
  // Fields after the state, from field 4 (ppid) on; the start time is field 22.
  const char* cursor = text->data() + close + 3;
  const char* end = text->data() + text->size();
  for (int field = 4; field <= 22 && cursor < end; ++field) {
    while (cursor < end && *cursor == ' ') ++cursor;
    const char* token_end = cursor;
    while (token_end < end && *token_end != ' ') ++token_end;
    if (field == 4) std::from_chars(cursor, token_end, proc.parent);
    if (field == 22) std::from_chars(cursor, token_end, proc.start_time);
    cursor = token_end;
  }
  return proc;
}

std::vector<Proc> list_processes() {
  std::vector<Proc> procs;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return procs;
  while (const dirent* entry = ::readdir(dir)) {
    int pid = 0;
    const char* name = entry->d_name;
    const char* name_end = name + std::char_traits<char>::length(name);
    const auto [rest, error] = std::from_chars(name, name_end, pid);
    if (error != std::errc() || rest != name_end || pid <= 0) continue;
    if (auto proc = read_stat(pid)) procs.push_back(*proc);
  }
  ::closedir(dir);
  return procs;
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

void send_signal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
#else
  (void)pidfd;
  (void)signal;
#endif
}

const std::string& instance_prefix() {
  // Unique to this program instance: another instance's runs are never ours to end.
  static const std::string prefix = [] {
    std::random_device random;
    const std::uint64_t token = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char text[40];
    std::snprintf(text, sizeof text, "%d-%016llx.", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(token));
    return std::string(text);
  }();
  return prefix;
}

class Matcher {
 public:
  explicit Matcher(const RunScope& scope)
      : entry_(std::string(kRunMarkVariable) + "=" +
               (scope.mark.empty() ? instance_prefix() : scope.mark)),
        prefix_(scope.mark.empty()) {}

  bool marked(int pid) const {
    const auto block = read_proc_file("/proc/" + std::to_string(pid) + "/environ", kMaxEnvironmentBytes);
    return block && environment_holds(*block, entry_, prefix_);
  }

 private:
  std::string entry_;
  bool prefix_;
};

// The run's processes that have not ended: the marked ones, and the descendants by parent of the
// roots and of the marked ones.
std::vector<Proc> members(const RunScope& scope, const Matcher& matcher) {
  const auto procs = list_processes();
  const int self = static_cast<int>(::getpid());
  std::multimap<int, std::size_t> children;
  for (std::size_t i = 0; i < procs.size(); ++i) children.emplace(procs[i].parent, i);

  std::set<int> chosen;
  std::vector<int> pending(scope.roots.begin(), scope.roots.end());
  for (const auto& proc : procs) {
    if (proc.pid != self && !ended(proc.state) && matcher.marked(proc.pid)) pending.push_back(proc.pid);
  }
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    if (pid <= 0 || pid == self || !chosen.insert(pid).second) continue;
    const auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(procs[it->second].pid);
  }
  std::vector<Proc> found;
  for (const auto& proc : procs) {
    if (!ended(proc.state) && chosen.count(proc.pid)) found.push_back(proc);
  }
  return found;
}

}  // namespace

std::string new_run_mark() {
  static std::atomic<std::uint64_t> next{1};
  return instance_prefix() + std::to_string(next.fetch_add(1));
}

bool environment_holds(std::string_view block, std::string_view entry, bool prefix) {
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\0', at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view item = block.substr(at, end - at);
    if (prefix ? item.substr(0, entry.size()) == entry : item == entry) return true;
    at = end + 1;
  }
  return false;
}

std::vector<int> run_processes(const RunScope& scope) {
  const Matcher matcher(scope);
  std::vector<int> pids;
  for (const auto& proc : members(scope, matcher)) pids.push_back(proc.pid);
  return pids;
}

std::size_t end_run(const RunScope& scope) {
  const Matcher matcher(scope);
  struct Target {
    int pidfd;
    std::uint64_t start_time;
  };
  std::map<int, Target> targets;
  for (int round = 0; round < kMaxRounds; ++round) {
    bool found_new = false;
    bool all_stopped = true;
    for (const auto& proc : members(scope, matcher)) {
      auto it = targets.find(proc.pid);
      if (it != targets.end() && it->second.start_time != proc.start_time) continue;  // id reused
      if (it == targets.end()) {
        // The pidfd names whatever holds the id now; it is that same process when its start time
        // is still the one that was looked at.
        const int pidfd = open_pidfd(proc.pid);
        if (pidfd < 0) continue;
        const auto again = read_stat(proc.pid);
        if (!again || again->start_time != proc.start_time) {
          ::close(pidfd);
          continue;
        }
        targets.emplace(proc.pid, Target{pidfd, proc.start_time});
        // Stopped, it can start no other process and its children keep it as their parent.
        send_signal(pidfd, SIGSTOP);
        found_new = true;
      }
      if (!stopped(proc.state)) all_stopped = false;
    }
    if (!found_new && all_stopped) break;
    // A stop lands when the process next runs; the next look sees whether it has.
    if (!found_new) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& [pid, target] : targets) {
    send_signal(target.pidfd, SIGKILL);
    ::close(target.pidfd);
  }
  return targets.size();
}

}  // namespace korvane::platform
