#pragma once
/// Push sessions: one engine run in event mode ("--app-events") over a list of files, followed
/// to its end by a reader thread of its own.
///
/// The engine prints one JSON value per line. A line over `platform::kMaxLineBytes`, or one nested
/// deeper than JSON parsing allows, is lost: it counts against the item the engine is on (the
/// first announced file without an outcome), which fails with `kLineTooLongError` or
/// `kLineTooDeepError` unless the engine still reports that item's outcome itself. A lost line is
/// still read for its kind and file as it passes. In a manual session whose lost line was the
/// item's preview, the engine waits for a decision that nobody can make: the reader answers
/// "skip" for it, and the item fails; any other lost line leaves the decision to the item's
/// intact preview. The reader adds
/// the session id, maps transcript
/// paths back to the voice memos they came from, writes every outcome to the push history,
/// notifies of every stored page and emits each value to every window as "engine-event", in the
/// engine's order; "session_done" is held back and emitted once, last, after the output has
/// ended (made up with `aborted` when the engine sent none). In a manual session the engine waits
/// after each preview for a decision line on its standard input (`confirm_decision`); a cancel
/// kills the engine's process group and the reader closes the session once the engine has
/// ended, even when a child of it in a session of its own still holds the output open. Events go
/// out through the engine-event relay: a reader waits while too many bytes are on their way to
/// the windows, and the engine then waits on its pipe.
///
/// Sessions run concurrently. `Pipeline` holds each running engine from its start until its
/// reader has seen the end of its output; its lock is held only to enter, look up, kill or take
/// out an engine, never while waiting for one or while writing to one. A session's events may
/// reach the windows before its start has answered.
///
/// Every function may be called from any thread; `start_push_session` blocks while it
/// transcribes voice memos.

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/handle.hpp"
#include "platform/process.hpp"

namespace korvane::capture {

/// A push engine as `Pipeline` holds it: its kill switch, its standard input (none for a
/// retry) and the child to wait for.
inline constexpr const char* kLineTooLongError =
    "Engine-Ausgabe zu groß (mehr als 32 MiB): die Meldung zu dieser Datei wurde verworfen";
inline constexpr const char* kLineTooDeepError =
    "Engine-Ausgabe zu tief verschachtelt (mehr als 256 Ebenen): die Meldung zu dieser Datei wurde "
    "verworfen";

class SessionEngine {
 public:
  /// `asks`: a manual session, whose engine waits for a decision after each preview.
  explicit SessionEngine(platform::Child child, bool asks = false);
  bool asks() const { return asks_; }
  /// Kills the process group without waiting, and tells the session's reader to stop waiting
  /// for output once the engine has ended. Safe while the reader waits for the child.
  void kill();
  /// Raised by `kill`: the reader's output pipe stops waiting on it.
  std::shared_ptr<platform::ReadStop> read_stop() const { return stop_; }
  /// Waits until the engine itself has ended (a child it started may live on).
  void wait_for_end();
  /// The engine's standard input, or null when it has none.
  std::shared_ptr<platform::InputPipe> input() const { return input_; }
  /// Closes standard input and waits for the engine to end.
  void close_input_and_wait();

  /// The knowledge base the latest decision chose for its item (empty: the session's own),
  /// kept for the outcome that answers it. Both under the `Pipeline` lock.
  void choose_target(std::string profile) { target_ = std::move(profile); }
  std::string take_target() { return std::exchange(target_, {}); }

 private:
  platform::Child child_;
  std::shared_ptr<platform::InputPipe> input_;
  std::shared_ptr<platform::ReadStop> stop_ = std::make_shared<platform::ReadStop>();
  std::string target_;
  bool asks_;
};

/// Running push sessions by id (part of capture's state, capture/state.hpp).
struct Pipeline {
  std::mutex sessions_lock;
  std::map<std::uint64_t, std::unique_ptr<SessionEngine>> sessions;
  std::atomic<std::uint64_t> next_id{1};

  /// The id for a new session: 1, 2, 3, ... in the order of the takes, without the lock.
  std::uint64_t take_session_id() { return next_id.fetch_add(1); }
};

/// The user's decision on a preview, as `confirm_decision` hands it on. Absent values were
/// missing or null in the call.
struct DecisionValues {
  std::string decision;
  std::optional<std::string> context;
  std::optional<std::string> content;
  std::optional<std::string> push_type;
  std::optional<std::string> entity_name;
  std::optional<bool> priority;
  std::optional<std::string> gbrain_profile;
};

/// The final component of a path ("/" separates, and "\" too on Windows; a trailing separator
/// is ignored), or the whole path when it has none (a root, a path ending in ".."). Invalid
/// UTF-8 is read lossily.
std::string display_name(std::string_view path);

/// Starts a push session for `files` and answers its id. A file given as a file URI (a path that
/// is not UTF-8, see platform/path_text) reaches the engine as its bytes. `automatic` sessions push without
/// asking (`GBRAIN_NO_CONFIRM`); `profile` is the knowledge base, none for the default.
/// Errors: "python3 konnte nicht gestartet werden: {e}", "kein stdout am Kindprozess".
Result<std::uint64_t> start_push_session(core::AppHandle& app, const std::vector<std::string>& files,
                                         bool automatic, const std::optional<std::string>& profile);

/// Transcript path (its bytes) → the voice memo's path as the caller gave it. Also: path text →
/// path text, for `path_texts`.
using TranscriptMap = std::map<std::string, std::string>;

/// What a session's output held, for callers that act on the result.
struct SessionSummary {
  int pushed = 0;
  int failed = 0;
  int skipped = 0;
  int lines = 0;             ///< history lines written for the session, whatever their status
  /// Those of them that answer an outcome the engine itself reported (also one whose line was
  /// lost before the engine went on); not the skipped lines made up when the output ended early.
  int outcomes = 0;
  bool engine_done = false;  ///< the engine sent its own "session_done"
};

/// The session reader: runs until the engine's output ends, then closes the session (history
/// lines for announced files without an outcome, the engine taken out of `Pipeline` and waited
/// for, "session_done" emitted, transcripts removed). An outcome's history line names the
/// knowledge base its decision chose, else `profile`.
/// `path_texts` maps the lossy text of a path that is not UTF-8 to the text the page holds for it.
SessionSummary read_engine_events(core::AppHandle app, std::uint64_t session,
                                  std::unique_ptr<platform::OutputPipe> output,
                                  const TranscriptMap& transcripts, const std::string& profile,
                                  const TranscriptMap& path_texts = {});

/// The decision line for the engine: a compact object with its keys in ascending order and the
/// defaults for absent values ("" for texts, false for `priority`, "note" for `push_type`).
std::string decision_line(const DecisionValues& values);

/// Writes one decision line to the session's engine, whole. Errors: "Session nicht (mehr)
/// aktiv", "kein stdin am Kindprozess", or the system's text of a failed write.
Status confirm_decision(core::AppHandle& app, std::uint64_t session, const DecisionValues& values);

/// Kills the engine of `session`, or of every running session when none is given. An unknown
/// id kills nothing. Never waits.
void cancel_session(core::AppHandle& app, std::optional<std::uint64_t> session);

/// Enters a started engine into `Pipeline` and starts its reader thread; `after` runs on that
/// thread once the reader has returned. Shared by session starts and retries; `asks` for a
/// manual session.
void run_session(core::AppHandle& app, std::uint64_t session, platform::Child child,
                 std::unique_ptr<platform::OutputPipe> output, TranscriptMap transcripts,
                 std::string profile, std::function<void(const SessionSummary&)> after = {},
                 TranscriptMap path_texts = {}, bool asks = false);

/// How many session readers (with their follow-up work) are still running, in the whole process.
std::size_t running_session_readers();

}  // namespace korvane::capture
