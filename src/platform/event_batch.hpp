#pragma once
/// Tasks and events on their way to the main loop, handed over in batches.
///
/// `MainLoopQueue` takes tasks from any thread and asks the main loop for one wake-up for all the
/// tasks that arrive until it runs them; a run takes them in the order they came. `EventBatches`
/// collects what the events of a run deliver, per window, and sends each window one batch: so a
/// flood of events costs one wake-up and one call into each page per run, not one per event. The
/// Shell sends the batches before anything else reaches a page (a command's answer) and at the
/// end of each run, so a page sees events and answers in the order they were made; what is
/// delivered outside a run (held events handed over when a page subscribes) asks for a run and
/// goes at its end. A long run under a flood sends what it collected partway, once a batch holds
/// `kMaxEvents` events or its oldest waited `kMaxWait`, so that a new event is never held back
/// behind a whole run.
///
/// `MainLoopQueue::post` is safe from any thread; everything else is for the main thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace korvane::platform {

class MainLoopQueue {
 public:
  /// `wake` asks the main loop to call `run` once. It is called by the posting thread, for the
  /// first task after a run took the queue.
  explicit MainLoopQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  MainLoopQueue(const MainLoopQueue&) = delete;
  MainLoopQueue& operator=(const MainLoopQueue&) = delete;

  void post(std::function<void()> task);

  /// Runs the tasks that have arrived, oldest first, at most `kMaxRunTasks` of them (more ask
  /// for the next run at once); one that throws is logged and the rest run. A task is dropped
  /// right after it ran. Tasks posted meanwhile wait for the next run.
  void run();

  static constexpr std::size_t kMaxRunTasks = 1024;

  /// Whether `run` is under way.
  bool running() const { return running_; }

 private:
  std::function<void()> wake_;
  std::mutex lock_;
  std::vector<std::function<void()>> queued_;
  bool woken_ = false;
  bool running_ = false;
};

class EventBatches {
 public:
  /// Sends one window's batch: a JSON array of `[name, payload]` pairs, oldest first.
  using Send = std::function<void(const std::string& label, std::string events)>;
  using Clock = std::chrono::steady_clock;

  /// Collected events are sent partway through a run once there are this many, or once the
  /// oldest of them waited this long: a page then lags a flood by a few milliseconds, while a
  /// batch still carries enough events that the calls into the page stay few.
  static constexpr std::size_t kMaxEvents = 256;
  static constexpr std::chrono::milliseconds kMaxWait{5};

  explicit EventBatches(Send send, std::function<Clock::time_point()> now = Clock::now)
      : send_(std::move(send)), now_(std::move(now)) {}

  /// Adds an event for the window `label`. A name that is not UTF-8 reaches no listener and is
  /// dropped.
  void add(const std::string& label, const std::string& event, const json& payload);

  /// Sends every window what it collected, one batch each.
  void flush();

  bool empty() const { return pending_.empty(); }

  /// Whether what was collected should go out now rather than at the end of the run.
  bool due() const;

  /// Whether what was collected may go out at the end of a run: it is due, or the last batch
  /// went out `kMaxWait` ago or more. Under a steady stream the batches then go out every
  /// `kMaxWait`, not after every short run, so that each call into a page carries many events;
  /// an event after a quiet spell still goes at once.
  bool may_send_at_run_end() const;

  /// How long until what was collected is due (zero when it is, or when nothing is collected).
  Clock::duration until_due() const;

 private:
  Send send_;
  std::function<Clock::time_point()> now_;
  std::vector<std::pair<std::string, std::string>> pending_;  ///< label, batch text so far
  std::size_t events_ = 0;                                    ///< collected since the last flush
  Clock::time_point oldest_;                                  ///< when the first of them came
  Clock::time_point last_sent_{};                             ///< when the last batch went out
};

/// What the event hub hands over, collected in `batches` and sent once they are due; outside a
/// run of `queue`, a run is asked for so that it is sent soon. For `EventHub`'s deliver.
std::function<void(const std::string& label, const std::string& event, const json& payload)>
batched_delivery(MainLoopQueue& queue, EventBatches& batches);

}  // namespace korvane::platform
