#pragma once
/// Data jobs: the export of the whole knowledge base into one zip file and the import of a
/// folder, both long engine runs in the background. One job at a time lives in `DataSlot`; its
/// reader relays every JSON line the engine prints as "data-event" to every window and makes
/// sure each job ends with exactly one "done": the engine's own, or
/// {"aborted": true, "event": "done"} when the engine sent none (cancelled, crashed, cut off).
///
/// A cancel kills the engine and every process it started (platform/run_tree) and tells the
/// reader to stop waiting for output once the engine has ended, as a push session's cancel does:
/// a child that escaped the kill and holds the output open never keeps the slot busy. The reader
/// then relays what the engine wrote before its end, empties the slot and reaps the child.
/// Engine output is read lossily, so one stray byte never ends the relay. The program's exit
/// kills data-job engines with every other engine run.
///
/// Every function is safe from any thread. The slot's lock is held only to start a job up to the
/// moment its engine runs, to take the engine out at the end and to kill it
/// (platform/held_child.hpp).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/handle.hpp"
#include "capture/state.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace korvane::capture {

inline constexpr const char* kDataEvent = "data-event";
inline constexpr const char* kDataJobBusyText = "Es läuft bereits ein Import/Export";

/// Starts one engine run with `args` after the engine script (standard input and error to the
/// null device, the default knowledge base's environment) and its reader thread. `on_end` runs
/// on the reader once the engine has been reaped and before the closing "done" it may make up;
/// it never runs when the start fails. Errors: the busy text, "Engine nicht startbar: {e}",
/// "kein stdout".
Status run_data_job(core::AppHandle app, const std::vector<std::string>& args,
                    std::function<void()> on_end = {});

/// Relays the lines of `out` until its end: each line that is one JSON value (after lossy
/// decoding) goes out unchanged as "data-event". Answers whether one of them was an object whose
/// `event` is the text "done". With `held_done`, such a "done" is put there instead of sent.
bool relay_data_lines(platform::Shell& shell, platform::OutputPipe& out,
                      std::optional<json>* held_done = nullptr);

/// The reader thread's body: relays (after a cancel, once the engine has ended, only what the
/// pipe already holds), closes the pipe, takes the engine out of the slot, reaps it, runs
/// `on_end` and then sends the closing "done": the engine's own, or one made up when it sent none.
void relay_data_events(core::AppHandle app, std::unique_ptr<platform::OutputPipe> out,
                       std::function<void()> on_end);

/// Kills the running job's engine and what it started, if any. The engine stays in the slot
/// until its reader ends.
void data_cancel(DataSlot& slot);

/// How many data-job readers have not ended yet (tests wait for 0 before their Shell goes).
std::size_t running_data_job_readers();

/// `data_export`, `data_import`, `data_cancel`.
const core::CommandTable& data_job_commands();

}  // namespace korvane::capture
