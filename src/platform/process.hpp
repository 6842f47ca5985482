#pragma once
/// Child processes: start a program with arguments (never through a shell), an explicit
/// environment, a working folder and each standard stream piped, null or inherited; read and
/// write its pipes; kill its whole process group; wait for it, with or without a deadline.
///
/// Every child runs in a process group of its own, so a kill reaches the grandchildren too; a
/// child started with `Command::track_descendants` is followed further (see platform/run_tree).
/// Every child is reaped: `wait` reaps it, and a `Child` dropped without a wait kills its group
/// and reaps it. A `ChildHandle` may be kept by any thread (a cancel button, the exit handler)
/// and kills the group only while the child is not yet reaped, so it never hits a recycled
/// process id. SIGPIPE is ignored in the whole program (see `ignore_sigpipe`): a write to a child
/// that has gone away fails with the `os_error_text` of EPIPE instead of ending the program.
///
/// Typical uses:
///   one-shot:  run(cmd, {.input = bytes, .timeout = 30s}) → exit status and both outputs.
///   session:   spawn; give input() to writer threads and handle() to the cancel path; a reader
///              thread takes take_output(), reads lines to end of file, then calls wait().
///   question:  spawn; put handle() in the slot; communicate() on the worker; cancel = kill().
///   server:    spawn with null streams, tracked; hold it in a `HeldChild` (platform/held_child).
///
/// A `Child` belongs to one thread at a time (it can be moved to another); `ChildHandle` and
/// `InputPipe` are safe from any thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::platform {

/// Makes the whole program ignore SIGPIPE. Idempotent; already done before `main` by a static
/// initializer of this module, kept callable so `main` can say so.
void ignore_sigpipe();

/// Sets `name` to `value` in this process's environment for WebKit's processes, which inherit it:
/// the program's own children (an inherited `Environment`), its restart and what the desktop
/// opens for it start without it. Call before any thread starts (it changes the environment).
void set_for_web_processes(const char* name, const char* value);
/// The names set_for_web_processes set.
const std::vector<std::string>& web_process_variables();

/// The environment a child gets: the parent's (or an empty one), then the changes in the order
/// they were given, so a later `set` of a name wins over an earlier one and a `remove` after a
/// `set` removes it again.
class Environment {
 public:
  /// The parent's environment at spawn time, plus changes.
  static Environment inherit() { return Environment(true); }
  /// Only the variables set explicitly.
  static Environment empty() { return Environment(false); }

  Environment& set(std::string name, std::string value);
  Environment& remove(std::string name);
  /// Sets each pair in order.
  Environment& set_all(const std::vector<std::pair<std::string, std::string>>& pairs);

  /// The resulting "NAME=value" entries: inherited names keep their place, new names follow
  /// in the order they were first set.
  std::vector<std::string> entries() const;
  /// The value a name will have in the child.
  std::optional<std::string> get(std::string_view name) const;

 private:
  explicit Environment(bool inherit) : inherit_(inherit) {}
  struct Change {
    std::string name;
    std::optional<std::string> value;  ///< none = remove
  };
  bool inherit_;
  std::vector<Change> changes_;
};

/// What a standard stream of the child is connected to.
enum class Stdio { Null, Pipe, Inherit };

struct Command {
  /// A path (a relative one is taken from the program's own working folder, not the child's),
  /// or a bare name looked up in the PATH the child will have (the parent's when it has none).
  std::string program;
  std::vector<std::string> args;
  Environment env = Environment::inherit();
  /// The child's working folder; the parent's when not given.
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  /// For engine runs: the child and every process it starts carry a run mark, and a kill reaches
  /// all of them, also those that left its process group or outlived their parent
  /// (platform/run_tree). Such a kill stops the processes it finds, even after the child itself
  /// was reaped.
  bool track_descendants = false;
};

/// How a child ended.
struct ExitStatus {
  std::optional<int> code;    ///< exit code when it exited
  std::optional<int> signal;  ///< the signal that ended it otherwise
  bool timed_out = false;     ///< killed by us at a deadline

  bool success() const { return code && *code == 0; }
  /// "exit code 3", "signal 9", for log lines.
  std::string describe() const;
};

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
/// How often a deadline is checked while a child runs.
inline constexpr std::chrono::milliseconds kDeadlinePoll{200};

/// Our end of the child's standard input. Safe from any thread: each write is whole (lines
/// from two threads never mix). Writes block while the pipe is full.
class InputPipe {
 public:
  explicit InputPipe(int fd);
  ~InputPipe();
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  /// Writes all bytes. Fails with `os_error_text` of the failure (EPIPE once the child stopped
  /// reading, also after close).
  Status write(std::string_view bytes);
  /// Writes the text and a line feed in one piece.
  Status write_line(std::string_view line);
  /// Closes the pipe: the child sees end of file. Later writes fail, and so does a write that is
  /// waiting for room at the time (the close never waits for a child to read).
  void close();
  /// Hands the descriptor over (the pipe counts as closed here). -1 when already closed.
  int release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The longest line `OutputPipe::read_line` hands out. A longer line is dropped whole, with one
/// log line, and the reading goes on after it: an engine that writes without a line end costs at
/// most this much memory.
inline constexpr std::size_t kMaxLineBytes = 32 * 1024 * 1024;
/// The most `Child::communicate` (and so `run`) collects of each output stream. Past it the
/// child's group is killed and `RunOutput::overflow` is set: the output is incomplete.
inline constexpr std::size_t kMaxCollectedBytes = 64 * 1024 * 1024;
/// What a reader still takes from a pipe once its stop was raised (a child that floods it must
/// not keep the reader for ever).
inline constexpr std::size_t kMaxDrainBytes = 4 * 1024 * 1024;

class Child;
namespace detail {
struct ChildState;
class ExitWatch;
}  // namespace detail

/// A signal from any thread to a reader blocked on an `OutputPipe`: once raised, the reader's
/// `read_line` stops waiting for more. Raised once; safe from any thread.
class ReadStop {
 public:
  ReadStop();
  ~ReadStop();
  ReadStop(const ReadStop&) = delete;
  ReadStop& operator=(const ReadStop&) = delete;

  void raise();
  bool raised() const;
  /// Readable once raised (an eventfd), for poll.
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

/// Our end of the child's standard output or error. One reader at a time.
///
/// Lines are found by scanning only the bytes that arrived since the last look, so a long line
/// costs its length once, not once per read.
///
/// A pipe of a `Child` ends with the child itself: once the child has exited, what the pipe holds
/// then is read (at most `kMaxDrainBytes`) and the pipe counts as ended, even while a process the
/// child left behind (a daemon in a session of its own) still holds it open. For a child with a
/// run mark (`Command::track_descendants`) what it left is then ended with its run (see
/// `ChildHandle::kill`); an unmarked child's are left alone.
class OutputPipe {
 public:
  explicit OutputPipe(int fd, std::size_t max_line = kMaxLineBytes);
  ~OutputPipe();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  /// The next line as bytes, without its line feed; at end of file the rest when it is not
  /// empty, then none. Blocks until a line or end of file arrives, or the stop is raised: then
  /// none, with `stopped()` true. Lines longer than `max_line` are skipped.
  std::optional<std::string> read_line();
  /// Everything up to end of file (after what read_line had buffered).
  std::string read_all();
  int fd() const { return fd_; }
  /// Hands the descriptor and the bytes already buffered over.
  int release(std::string& buffered);

  /// From now on a read that would block also ends when `stop` is raised.
  void stop_when(std::shared_ptr<ReadStop> stop);
  /// Whether `read_line` ended because the stop was raised.
  bool stopped() const { return stopped_; }
  /// After a stop: `read_line` goes on with what is buffered and what the pipe holds now (at most
  /// `kMaxDrainBytes` more), never waiting, then ends with none.
  void drain_after_stop();

  /// Whether reading ended because the child had exited while something else still held the
  /// pipe open (what it left behind was then ended).
  bool outlived() const { return outlived_; }

  /// Lines skipped for their length so far.
  std::size_t dropped_lines() const { return dropped_lines_; }
  /// Called by `read_line`, on its thread, with the bytes of each line it skips, piece by piece
  /// as they pass (every line before it has been handed out); `last` marks the final piece, at
  /// the line's end or the end of the output. A caller can tell what the line was without
  /// holding it: its child may now wait for an answer to it.
  void on_dropped_line(std::function<void(std::string_view piece, bool last)> callback) {
    on_drop_ = std::move(callback);
  }
  /// Bytes held for the line being read (the memory a line without end costs).
  std::size_t held_bytes() const { return buffer_.size() - start_; }

 private:
  // Reads once into the buffer; false at end of file, or when a stop or the drain ends reading.
  bool fill();
  // Whether the descriptor can be read now; waits for it (or for the stop) unless draining.
  bool wait_readable();

  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;      ///< where the unread part of `buffer_` begins
  std::size_t scanned_ = 0;    ///< bytes from `start_` up to here are known to hold no line feed
  bool dropping_ = false;      ///< inside a line over the limit: bytes are skipped to its end
  std::size_t dropped_lines_ = 0;
  std::function<void(std::string_view, bool)> on_drop_;
  bool eof_ = false;
  std::shared_ptr<ReadStop> stop_;
  bool stopped_ = false;
  bool draining_ = false;
  std::size_t drained_ = 0;
  friend Result<Child> spawn(const Command& command, int& error_code);
  std::unique_ptr<detail::ExitWatch> exit_;  ///< set for a child's pipe
  bool exited_ = false;   ///< the child was seen to have exited: draining what is left
  bool outlived_ = false;
};

/// A kill switch for a child that any thread may keep and use, also after the child is gone.
class ChildHandle {
 public:
  ChildHandle() = default;
  /// The child's process id (also its process group id); 0 for an empty handle.
  int pid() const;
  /// Kills the child's process group (SIGKILL) unless the child was already reaped; for a
  /// tracked child also every process of its run, reaped or not. Returns whether a signal was
  /// sent.
  bool kill() const;
  /// Whether the child has been reaped.
  bool reaped() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Child;
  explicit ChildHandle(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChildState> state_;
};

/// Output of a child that ran to its end.
struct RunOutput {
  ExitStatus status;
  std::string out;  ///< standard output bytes (when piped and not taken)
  std::string err;  ///< standard error bytes (when piped and not taken)
  /// Why writing the input stopped early, as `os_error_text` (EPIPE when the child closed its
  /// standard input first); empty when all of it was written.
  std::string input_error;
  /// An output passed `kMaxCollectedBytes`: the group was killed and the outputs are incomplete.
  bool overflow = false;
};

/// A running (or ended, not yet reaped) child.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// Kills the group and reaps the child when it was never waited for.
  ~Child();

  int pid() const;
  ChildHandle handle() const;
  /// Whether it was started with `Command::track_descendants` (it carries a run mark).
  bool tracked() const;

  /// The child's standard input when piped (shared with writer threads), else null.
  std::shared_ptr<InputPipe> input() const { return in_; }
  /// Takes the standard output or error pipe (to read it on another thread); null when not
  /// piped or already taken.
  std::unique_ptr<OutputPipe> take_output() { return std::move(out_); }
  std::unique_ptr<OutputPipe> take_error_output() { return std::move(err_); }

  /// Kills the process group (see ChildHandle::kill).
  bool kill() const;
  /// Waits until the child ends and reaps it. Repeated calls give the same status.
  ExitStatus wait();
  /// As wait, but kills the group at the deadline (checked at least every 200 ms); the status
  /// then has `timed_out` set.
  ExitStatus wait_until(Deadline deadline);
  /// The status when the child has ended (reaping it), none while it runs.
  std::optional<ExitStatus> try_wait();

  /// Writes `input` to standard input (when piped; then closes it; with no input it is closed
  /// at once) while draining standard output and error (those still here), then waits. At the
  /// deadline, or when an output passes `kMaxCollectedBytes` (`overflow`), the group is killed,
  /// reading stops and the child is reaped. It returns once both outputs reach end of file and
  /// the child has ended, or once the child has ended and what its outputs then hold is read
  /// (bounded, as for `OutputPipe`): a process it left that keeps them open does not keep the
  /// caller waiting, and is ended with the child's run when the child carries a run mark.
  RunOutput communicate(std::optional<std::string_view> input = std::nullopt,
                        std::optional<Deadline> deadline = std::nullopt);

 private:
  friend Result<Child> spawn(const Command& command, int& error_code);
  Child() = default;
  void finish();

  std::shared_ptr<detail::ChildState> state_;
  std::shared_ptr<InputPipe> in_;
  std::unique_ptr<OutputPipe> out_;
  std::unique_ptr<OutputPipe> err_;
};

/// Starts a child. A failed start gives `os_error_text` of the system's error (ENOENT, EACCES,
/// ...), for the program, the working folder or a pipe.
Result<Child> spawn(const Command& command);
/// As above; a failed start also leaves the system's error number in `error_code` (0 after a
/// start), for callers whose texts carry it.
Result<Child> spawn(const Command& command, int& error_code);

struct RunOptions {
  /// Bytes for standard input (then it is piped); none keeps the command's choice (null by
  /// default).
  std::optional<std::string> input;
  /// Time limit from the start; at its end the group is killed (status.timed_out).
  std::optional<std::chrono::milliseconds> timeout;
};

/// Starts the command, feeds its input while collecting both outputs, and waits for its end.
Result<RunOutput> run(Command command, RunOptions options = {});

/// Kills every child started with `track_descendants` and every process such a run started and
/// left behind (the program's exit). Waits for none of them.
void kill_tracked_runs();

}  // namespace korvane::platform
