// Children are started with posix_spawn rather than GSubprocess or a hand-written fork+exec:
// - posix_spawn puts the child in its own process group (POSIX_SPAWN_SETPGROUP), resets SIGPIPE
//   and the signal mask for it, changes its working folder and closes every other descriptor
//   (glibc's addchdir_np / addclosefrom_np), and reports a failed exec as the call's own error
//   code, all without code of ours running between fork and exec in a threaded program;
// - GSubprocess needs a child-setup function for setpgid, which forces its fork path, and it
//   reaps through GLib's child watch on another thread; we want the reaping in our hands, so
//   that a kill never reaches a process id the system has handed to someone else.
// Reaping is done in two steps: waitid(WNOWAIT) sees the end without reaping, then under the
// state's lock the child is reaped and marked so. kill() takes the same lock and signals only
// a child that is not yet marked: until then the id (a zombie's at worst) is still ours.

#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/log.hpp"
#include "platform/memory.hpp"
#include "platform/os_error.hpp"
#include "platform/run_tree.hpp"
#include "platform/tools.hpp"

extern char** environ;

namespace korvane::platform {

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

// Every program that can write to a child links this file, so the disposition is in place
// before main and before any thread starts.
[[maybe_unused]] const bool g_sigpipe_ignored = (ignore_sigpipe(), true);

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

ExitStatus status_from(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Makes room for `needed` bytes. Short lines double as strings do. A line past a few MiB gets
// room up to `longest` at once: address space is free until touched, while every regrowth would
// copy the line into yet more fresh memory.
void reserve_for_line(std::string& buffer, std::size_t needed, std::size_t longest) {
  if (needed <= buffer.capacity()) return;
  const std::size_t doubled = std::max(needed, buffer.capacity() * 2);
  if (doubled < 2 * kHugePageBytes) {
    buffer.reserve(doubled);
    return;
  }
  // A long line grows the buffer into fresh memory: large buffers ask for huge pages.
  std::string grown;
  grown.reserve(std::max(needed, longest));
  advise_huge_pages(grown.data(), grown.capacity());
  grown.append(buffer);
  buffer.swap(grown);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Environment

Environment& Environment::set(std::string name, std::string value) {
  changes_.push_back({std::move(name), std::move(value)});
  return *this;
}

Environment& Environment::remove(std::string name) {
  changes_.push_back({std::move(name), std::nullopt});
  return *this;
}

namespace {
// Written only before any thread starts, read after.
std::vector<std::string> web_only;
}  // namespace

void set_for_web_processes(const char* name, const char* value) {
  if (::setenv(name, value, 1) == 0) web_only.emplace_back(name);
}

const std::vector<std::string>& web_process_variables() { return web_only; }

Environment& Environment::set_all(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [name, value] : pairs) set(name, value);
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::pair<std::string, std::string>> vars;
  if (inherit_) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      const auto name = text.substr(0, eq);
      // Meant for WebKit's processes only: a child gets the user's environment.
      if (std::find(web_only.begin(), web_only.end(), name) != web_only.end()) continue;
      vars.emplace_back(std::string(name), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& change : changes_) {
    const auto same = [&](const auto& var) { return var.first == change.name; };
    if (!change.value) {
      std::erase_if(vars, same);
      continue;
    }
    auto it = std::find_if(vars.begin(), vars.end(), same);
    if (it == vars.end()) {
      vars.emplace_back(change.name, *change.value);
    } else {
      it->second = *change.value;
      // Any later duplicate inherited from the parent would shadow the new value.
      vars.erase(std::remove_if(it + 1, vars.end(), same), vars.end());
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  std::optional<std::string> found;
  const std::string prefix = std::string(name) + "=";
  for (const auto& entry : entries()) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      found = entry.substr(prefix.size());
      break;
    }
  }
  return found;
}

std::string ExitStatus::describe() const {
  std::string text;
  if (code) {
    text = "exit code " + std::to_string(*code);
  } else if (signal) {
    text = "signal " + std::to_string(*signal);
  } else {
    text = "unknown end";
  }
  if (timed_out) text += " (time limit)";
  return text;
}

namespace detail {

// Tells a reader of a child's pipes when the child itself has exited, whoever else still holds
// them, and ends what the child left behind. Its own copy of the pidfd, since reaping closes the
// child's.
class ExitWatch {
 public:
  explicit ExitWatch(std::shared_ptr<ChildState> state);
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  /// Readable once the child has exited; -1 without pidfds (then ask `exited`, now and then).
  int fd() const { return fd_; }
  bool exited() const;
  /// Ends the processes the child left, when it carries a run mark (an engine run); an unmarked
  /// child's are left alone.
  void end_leftovers() const;

 private:
  std::shared_ptr<ChildState> state_;
  int fd_ = -1;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Pipes

// Writes wait for room on a non-blocking descriptor together with a wake-up descriptor, so a
// close from another thread gets the lock even while a writer is stuck on a child that stopped
// reading: it wakes the writer, whose write then fails.
struct InputPipe::Impl {
  std::mutex mutex;
  int fd;
  int wake = -1;  // an eventfd, readable once a close was asked for
};

InputPipe::InputPipe(int fd) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without a wake-up descriptor writes stay blocking (and a close waits for them).
  if (impl_->wake >= 0 && fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

InputPipe::~InputPipe() {
  close();
  close_fd(impl_->wake);
}

Status InputPipe::write(std::string_view bytes) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fd < 0) return fail(os_error_text(EPIPE));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(impl_->fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfds[2] = {{impl_->fd, POLLOUT, 0}, {impl_->wake, POLLIN, 0}};
        const int ready = ::poll(pfds, impl_->wake >= 0 ? 2 : 1, -1);
        if (ready > 0 && (pfds[1].revents & POLLIN)) return fail(os_error_text(EPIPE));
        continue;
      }
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status InputPipe::write_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  return write(whole);
}

void InputPipe::close() {
  if (impl_->wake >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
  std::lock_guard lock(impl_->mutex);
  close_fd(impl_->fd);
}

int InputPipe::release() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->fd, -1);
}

ReadStop::ReadStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReadStop::~ReadStop() { close_fd(fd_); }

void ReadStop::raise() {
  raised_ = true;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
}

bool ReadStop::raised() const { return raised_.load(); }

OutputPipe::OutputPipe(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

OutputPipe::~OutputPipe() { close_fd(fd_); }

void OutputPipe::stop_when(std::shared_ptr<ReadStop> stop) { stop_ = std::move(stop); }

void OutputPipe::drain_after_stop() { draining_ = true; }

bool OutputPipe::wait_readable() {
  if (draining_) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (drained_ < kMaxDrainBytes && ready > 0) return true;
    if (exited_ && !outlived_) {
      // All the child wrote is read, and the pipe is still open (or still filling): something
      // it left holds it. The run is over with the child; so is what it left.
      outlived_ = true;
      exit_->end_leftovers();
    }
    return false;
  }
  if (!stop_ && !exit_) return true;
  for (;;) {
    // A raised stop wins over waiting data: a child that floods the pipe must not keep us.
    if (stop_ && stop_->raised()) {
      stopped_ = true;
      return false;
    }
    pollfd fds[3] = {{fd_, POLLIN, 0}};
    nfds_t count = 1;
    int exit_at = -1;
    if (stop_ && stop_->fd() >= 0) fds[count++] = {stop_->fd(), POLLIN, 0};
    if (exit_ && exit_->fd() >= 0) {
      exit_at = static_cast<int>(count);
      fds[count++] = {exit_->fd(), POLLIN, 0};
    }
    const bool ticks = (stop_ && stop_->fd() < 0) || (exit_ && exit_->fd() < 0);
    const int ready = ::poll(fds, count, ticks ? static_cast<int>(kDeadlinePoll.count()) : -1);
    if (ready < 0 && errno != EINTR) return true;  // the read reports what is wrong
    const bool exited =
        exit_ && (exit_at >= 0 ? ready > 0 && fds[exit_at].revents != 0 : exit_->exited());
    if (exited && !(stop_ && stop_->raised())) {
      // Everything the child wrote is in the pipe by now: that much more is read, then no more.
      // The pipe may have looked empty just before the child's last write, so it is looked at
      // again.
      exited_ = draining_ = true;
      return wait_readable();
    }
    if (ready > 0 && fds[0].revents != 0 && !(stop_ && stop_->raised())) return true;
  }
}

bool OutputPipe::fill() {
  if (!wait_readable()) {
    if (draining_) eof_ = true;
    return false;
  }
  // Read straight into the buffer's end: a long line is copied once on its way in, not twice.
  constexpr std::size_t kReadBytes = 65536;
  const std::size_t used = buffer_.size();
  reserve_for_line(buffer_, used + kReadBytes, max_line_ + kReadBytes + 1);
  buffer_.resize(used + kReadBytes);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + used, kReadBytes);
    if (n < 0 && errno == EINTR) continue;
    buffer_.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    if (draining_) drained_ += static_cast<std::size_t>(n);
    return true;
  }
}

std::optional<std::string> OutputPipe::read_line() {
  const auto drop = [this](std::size_t length) {
    ++dropped_lines_;
    log_line("read_line", "a line longer than the limit was dropped",
             (length > max_line_ ? std::to_string(length) : "more than " + std::to_string(max_line_)) +
                 " bytes");
  };
  const auto dropped = [this](std::size_t from, std::size_t to, bool last) {
    if (on_drop_) on_drop_(std::string_view(buffer_).substr(from, to - from), last);
  };
  for (;;) {
    // Only the bytes that came since the last look are searched.
    if (scanned_ < buffer_.size()) {
      const char* data = buffer_.data();
      const void* hit = std::memchr(data + scanned_, '\n', buffer_.size() - scanned_);
      if (hit != nullptr) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        const std::size_t length = end - start_;
        const bool too_long = length > max_line_;
        if (too_long && !dropping_) drop(length);
        if (dropping_ || too_long) {
          dropped(start_, end, true);
          dropping_ = false;
          start_ = scanned_ = end + 1;
          continue;
        }
        if (start_ == 0 && end + 1 == buffer_.size()) {
          // The line is all there is: handed over whole, not copied.
          buffer_.resize(end);
          std::string line = std::exchange(buffer_, {});
          scanned_ = 0;
          return line;
        }
        // Lines are taken from a moving start; the buffer is shifted only before a read, so many
        // short lines cost no repeated copying of what follows them.
        std::string line = buffer_.substr(start_, length);
        start_ = scanned_ = end + 1;
        return line;
      }
      scanned_ = buffer_.size();
    }
    // A line over the limit is not kept while the rest of it arrives.
    if (buffer_.size() - start_ > max_line_) {
      if (!dropping_) drop(0);
      dropped(start_, buffer_.size(), false);
      dropping_ = true;
      buffer_.clear();
      start_ = scanned_ = 0;
    }
    if (stopped_ && !draining_) return std::nullopt;
    if (eof_ || fd_ < 0) {
      if (std::exchange(dropping_, false)) {
        dropped(start_, buffer_.size(), true);
        buffer_.clear();
        start_ = scanned_ = 0;
        return std::nullopt;
      }
      std::string rest = buffer_.substr(start_);
      buffer_.clear();
      start_ = scanned_ = 0;
      if (rest.empty()) return std::nullopt;
      return rest;
    }
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    fill();
  }
}

std::string OutputPipe::read_all() {
  buffer_.erase(0, std::exchange(start_, 0));
  std::string all = std::exchange(buffer_, {});
  scanned_ = 0;
  while (!eof_ && fd_ >= 0) {
    if (!wait_readable()) {
      if (draining_) eof_ = true;
      break;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      break;
    }
    if (draining_) drained_ += static_cast<std::size_t>(n);
    // Past the limit the rest is read and dropped, so the child is never left blocked on us.
    const std::size_t room = kMaxCollectedBytes - std::min(kMaxCollectedBytes, all.size());
    all.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  }
  return all;
}

int OutputPipe::release(std::string& buffered) {
  buffer_.erase(0, std::exchange(start_, 0));
  buffered = std::exchange(buffer_, {});
  scanned_ = 0;
  return std::exchange(fd_, -1);
}

// ---------------------------------------------------------------------------------------------
// Child state and handle

namespace detail {

struct ChildState {
  pid_t pid = 0;
  int pidfd = -1;
  std::string run_mark;  // set for a tracked child
  std::mutex mutex;  // guards reaped/status and every signal sent
  bool reaped = false;
  ExitStatus status;

  ~ChildState() { close_fd(pidfd); }

  bool kill() {
    std::lock_guard lock(mutex);
    if (!run_mark.empty()) {
      // Before the group goes: a child that left it is found through its parent while that
      // still lives. Once reaped, our id is no longer the child's: only the mark counts.
      RunScope scope{run_mark, {}};
      if (!reaped) scope.roots.push_back(pid);
      const bool ended_some = end_run(scope) > 0;
      if (reaped) return ended_some;
    }
    if (reaped) return false;
    // The group first (grandchildren); the child itself too, in case it left the group.
    ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return true;
  }

  // Reaps after waitid(WNOWAIT) said the child has ended.
  ExitStatus reap() {
    std::lock_guard lock(mutex);
    if (!reaped) {
      int raw = 0;
      pid_t got;
      do {
        got = ::waitpid(pid, &raw, 0);
      } while (got < 0 && errno == EINTR);
      if (got == pid) {
        const bool timed_out = status.timed_out;
        status = status_from(raw);
        status.timed_out = timed_out;
      } else {
        log_line("Child::wait", "waitpid failed", std::strerror(errno));
      }
      reaped = true;
      close_fd(pidfd);
    }
    return status;
  }

  bool is_reaped() {
    std::lock_guard lock(mutex);
    return reaped;
  }

  // Whether the child has ended (reaped or a zombie still ours), without reaping.
  bool ended() {
    if (is_reaped()) return true;
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 || info.si_pid == pid;
  }

  void block_until_ended() {
    if (is_reaped()) return;
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
  }

  // Waits at most `limit` (or until the child ends, whichever is first).
  void wait_a_while(std::chrono::milliseconds limit) {
    int fd;
    {
      std::lock_guard lock(mutex);
      if (reaped) return;
      fd = pidfd;
    }
    if (fd >= 0) {
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(limit.count()));
    } else if (!ended()) {
      std::this_thread::sleep_for(limit);
    }
  }

  void mark_timed_out() {
    std::lock_guard lock(mutex);
    if (!reaped) status.timed_out = true;
  }
};

// Tracked children, for the exit: each stays listed while something still holds it.
std::mutex g_tracked_lock;
std::vector<std::weak_ptr<ChildState>> g_tracked;

void track(const std::shared_ptr<ChildState>& state) {
  std::lock_guard guard(g_tracked_lock);
  std::erase_if(g_tracked, [](const auto& weak) { return weak.expired(); });
  g_tracked.push_back(state);
}

}  // namespace detail

namespace detail {

ExitWatch::ExitWatch(std::shared_ptr<ChildState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped && state_->pidfd >= 0) fd_ = ::fcntl(state_->pidfd, F_DUPFD_CLOEXEC, 0);
}

ExitWatch::~ExitWatch() { close_fd(fd_); }

bool ExitWatch::exited() const { return state_->ended(); }

void ExitWatch::end_leftovers() const {
  // Only an engine run's leftovers are ours to end; another program may start one on purpose.
  if (state_->run_mark.empty()) return;
  log_line("OutputPipe", "the child has exited, what it left still held its output: ended",
           "pid " + std::to_string(state_->pid));
  state_->kill();
}

}  // namespace detail

void kill_tracked_runs() {
  std::vector<std::shared_ptr<detail::ChildState>> running;
  {
    std::lock_guard guard(detail::g_tracked_lock);
    for (const auto& weak : detail::g_tracked) {
      if (auto state = weak.lock()) running.push_back(std::move(state));
    }
  }
  for (const auto& state : running) state->kill();
  // What runs left behind that no child is held for any more.
  end_run(RunScope{});
}

int ChildHandle::pid() const { return state_ ? state_->pid : 0; }
bool ChildHandle::kill() const { return state_ && state_->kill(); }
bool ChildHandle::reaped() const { return !state_ || state_->is_reaped(); }

// ---------------------------------------------------------------------------------------------
// Child

Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    finish();
    state_ = std::move(other.state_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { finish(); }

void Child::finish() {
  if (!state_) return;
  out_.reset();
  err_.reset();
  if (in_) in_->close();
  if (!state_->is_reaped()) {
    state_->kill();
    state_->block_until_ended();
    state_->reap();
  }
  state_.reset();
}

int Child::pid() const { return state_ ? state_->pid : 0; }
ChildHandle Child::handle() const { return ChildHandle(state_); }
bool Child::tracked() const { return state_ && !state_->run_mark.empty(); }
bool Child::kill() const { return state_ && state_->kill(); }

ExitStatus Child::wait() {
  if (!state_) return {};
  state_->block_until_ended();
  return state_->reap();
}

std::optional<ExitStatus> Child::try_wait() {
  if (!state_) return ExitStatus{};
  if (!state_->ended()) return std::nullopt;
  return state_->reap();
}

ExitStatus Child::wait_until(Deadline deadline) {
  if (!state_) return {};
  while (!state_->ended()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      state_->mark_timed_out();
      state_->kill();
      state_->block_until_ended();
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    state_->wait_a_while(std::clamp(left + std::chrono::milliseconds(1),
                                    std::chrono::milliseconds(1), kDeadlinePoll));
  }
  return state_->reap();
}

RunOutput Child::communicate(std::optional<std::string_view> input,
                             std::optional<Deadline> deadline) {
  RunOutput result;
  int in_fd = in_ ? in_->release() : -1;
  std::string_view pending = input.value_or(std::string_view{});
  if (in_fd >= 0 && pending.empty()) close_fd(in_fd);
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);

  int out_fd = -1, err_fd = -1;
  if (out_) out_fd = out_->release(result.out);
  if (err_) err_fd = err_->release(result.err);
  out_.reset();
  err_.reset();

  // Once the child itself has exited, what its outputs hold then is the last of its own: that
  // much is read (bounded, since what it left may still write), and no end of file is awaited.
  const detail::ExitWatch exit_watch(state_);
  bool exited = false;
  std::size_t drained = 0;
  bool killed = false;
  while (!killed && (in_fd >= 0 || out_fd >= 0 || err_fd >= 0)) {
    int timeout_ms = -1;
    if (exited) {
      timeout_ms = 0;
    } else {
      if (deadline) {
        const auto now = Clock::now();
        if (now >= *deadline) {
          state_->mark_timed_out();
          state_->kill();
          killed = true;
          break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
        timeout_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, kDeadlinePoll.count()));
      }
      if (exit_watch.fd() < 0 && timeout_ms < 0) timeout_ms = static_cast<int>(kDeadlinePoll.count());
    }
    pollfd fds[4];
    nfds_t count = 0;
    int* owners[4];
    if (in_fd >= 0) {
      fds[count] = {in_fd, POLLOUT, 0};
      owners[count++] = &in_fd;
    }
    if (out_fd >= 0) {
      fds[count] = {out_fd, POLLIN, 0};
      owners[count++] = &out_fd;
    }
    if (err_fd >= 0) {
      fds[count] = {err_fd, POLLIN, 0};
      owners[count++] = &err_fd;
    }
    const nfds_t exit_at = count;
    if (!exited && exit_watch.fd() >= 0) {
      fds[count] = {exit_watch.fd(), POLLIN, 0};
      owners[count++] = nullptr;
    }
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_line("Child::communicate", "poll failed", std::strerror(errno));
      break;
    }
    if (exited && ready == 0) break;  // all the child wrote is read; others still hold a pipe
    if (!exited && (exit_at < count ? fds[exit_at].revents != 0 : exit_watch.exited())) {
      // A pipe may have looked empty just before the child's last write: one more look at all.
      exited = true;
      if (in_fd >= 0) {
        if (!pending.empty()) result.input_error = os_error_text(EPIPE);
        close_fd(in_fd);
      }
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0 || owners[i] == nullptr) continue;
      int& fd = *owners[i];
      if (&fd == &in_fd) {
        const std::size_t chunk = std::min<std::size_t>(pending.size(), 65536);
        const ssize_t n = ::write(fd, pending.data(), chunk);
        if (n > 0) {
          pending.remove_prefix(static_cast<std::size_t>(n));
          if (pending.empty()) close_fd(fd);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          // The child stopped reading (EPIPE): the rest of the input is not wanted.
          result.input_error = os_error_text(errno);
          close_fd(fd);
        }
      } else {
        std::string& sink = &fd == &out_fd ? result.out : result.err;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          sink.append(buffer, static_cast<std::size_t>(n));
          if (exited) drained += static_cast<std::size_t>(n);
          if (sink.size() > kMaxCollectedBytes) {
            // An answer this large is no answer: stop the child rather than hold all of it.
            log_line("Child::communicate", "output over the limit, child stopped",
                     std::to_string(kMaxCollectedBytes) + " bytes");
            sink.resize(kMaxCollectedBytes);
            result.overflow = true;
            state_->kill();
            killed = true;
          }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          close_fd(fd);
        }
      }
    }
    if (exited && drained >= kMaxDrainBytes) break;
  }
  const bool outlived = exited && !killed && (out_fd >= 0 || err_fd >= 0);
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);
  if (outlived) exit_watch.end_leftovers();

  if (killed || !deadline) {
    result.status = wait();
  } else {
    result.status = wait_until(*deadline);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// spawn

namespace {

// Our pipes and the spawn attributes, released on every path.
struct SpawnResources {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool have_actions = false, have_attr = false;

  ~SpawnResources() {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

// Connects one standard stream; `child_end` is 0 (read end) for standard input.
int connect_stream(SpawnResources& res, Stdio mode, int target, int pipe_fds[2]) {
  switch (mode) {
    case Stdio::Inherit: return 0;
    case Stdio::Null:
      return posix_spawn_file_actions_addopen(&res.actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe: {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
      const int child_end = target == 0 ? pipe_fds[0] : pipe_fds[1];
      return posix_spawn_file_actions_adddup2(&res.actions, child_end, target);
    }
  }
  return EINVAL;
}

Result<std::string> resolve_program(const Command& command, const std::vector<std::string>& env,
                                    int& error_code) {
  const std::string& program = command.program;
  error_code = ENOENT;
  if (program.empty() || contains_nul(program)) return fail(os_error_text(ENOENT));
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    if (std::filesystem::path(program).is_relative()) {
      auto absolute = std::filesystem::absolute(program, ec);
      if (!ec) return absolute.string();
    }
    return program;
  }
  std::optional<std::string> path_value;
  for (const auto& entry : env) {
    if (entry.compare(0, 5, "PATH=") == 0) {
      path_value = entry.substr(5);
      break;
    }
  }
  if (!path_value) {
    const char* parent = std::getenv("PATH");
    path_value = parent ? parent : "";
  }
  if (auto found = find_in_path(program, *path_value)) return found->string();
  return fail(os_error_text(ENOENT));
}

}  // namespace

Result<Child> spawn(const Command& command) {
  int error_code = 0;
  return spawn(command, error_code);
}

Result<Child> spawn(const Command& command, int& error_code) {
  // Every failure below goes through `failed`, so the number and the text agree.
  const auto failed = [&error_code](int err) {
    error_code = err;
    return Result<Child>(fail(os_error_text(err)));
  };
  error_code = 0;
  for (const auto& arg : command.args) {
    if (contains_nul(arg)) return failed(EINVAL);
  }
  std::vector<std::string> env = command.env.entries();
  std::string run_mark;
  if (command.track_descendants) {
    // One mark per run, whatever the program itself was started with.
    const std::string name = std::string(kRunMarkVariable) + "=";
    std::erase_if(env, [&name](const std::string& entry) { return entry.starts_with(name); });
    run_mark = new_run_mark();
    env.push_back(name + run_mark);
  }
  for (const auto& entry : env) {
    if (contains_nul(entry)) return failed(EINVAL);
  }
  int resolve_error = 0;
  auto program = resolve_program(command, env, resolve_error);
  if (!program) return failed(resolve_error);

  SpawnResources res;
  if (int rc = posix_spawn_file_actions_init(&res.actions); rc != 0) return failed(rc);
  res.have_actions = true;
  if (int rc = posix_spawnattr_init(&res.attr); rc != 0) return failed(rc);
  res.have_attr = true;

  for (auto [mode, target, fds] : {std::tuple{command.in, 0, res.in},
                                   std::tuple{command.out, 1, res.out},
                                   std::tuple{command.err, 2, res.err}}) {
    if (int rc = connect_stream(res, mode, target, fds); rc != 0) return failed(rc);
  }
  // Nothing else of ours reaches the child, whatever another thread opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);
  if (command.cwd) {
    if (contains_nul(command.cwd->native())) return failed(EINVAL);
    posix_spawn_file_actions_addchdir_np(&res.actions, command.cwd->c_str());
  }

  // Own process group; default SIGPIPE (ignored here, and ignored dispositions survive exec);
  // an empty signal mask whatever the spawning thread blocks.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setpgroup(&res.attr, 0);
  posix_spawnattr_setsigdefault(&res.attr, &defaults);
  posix_spawnattr_setsigmask(&res.attr, &mask);
  posix_spawnattr_setflags(&res.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program->c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program->c_str(), &res.actions, &res.attr, argv.data(),
                               envp.data());
  if (rc != 0) return failed(rc);

  Child child;
  child.state_ = std::make_shared<detail::ChildState>();
  child.state_->pid = pid;
  child.state_->pidfd = open_pidfd(pid);
  child.state_->run_mark = std::move(run_mark);
  if (!child.state_->run_mark.empty()) detail::track(child.state_);
  // Our ends move into the child object; the child's ends close with `res`.
  if (command.in == Stdio::Pipe) child.in_ = std::make_shared<InputPipe>(std::exchange(res.in[1], -1));
  if (command.out == Stdio::Pipe) child.out_ = std::make_unique<OutputPipe>(std::exchange(res.out[0], -1));
  if (command.err == Stdio::Pipe) child.err_ = std::make_unique<OutputPipe>(std::exchange(res.err[0], -1));
  for (OutputPipe* pipe : {child.out_.get(), child.err_.get()}) {
    if (pipe) pipe->exit_ = std::make_unique<detail::ExitWatch>(child.state_);
  }
  return child;
}

Result<RunOutput> run(Command command, RunOptions options) {
  if (options.input) command.in = Stdio::Pipe;
  const auto started = Clock::now();
  auto child = spawn(command);
  if (!child) return Error{child.error()};
  std::optional<Deadline> deadline;
  if (options.timeout) deadline = started + *options.timeout;
  std::optional<std::string_view> input;
  if (options.input) input = *options.input;
  return child->communicate(input, deadline);
}

}  // namespace korvane::platform
