#pragma once
/// Events from reader threads to the windows, with back-pressure.
///
/// `Shell::emit` never waits: it queues the event for the main loop. A reader that relays a
/// child's output as fast as the child writes would queue without bound when the main loop (or
/// the page behind it) is slower. A relay counts the bytes it has queued that the main loop has
/// not handed on yet; a reader that would go past the limit waits until enough have been handed
/// on, so a flooding child waits on its full pipe instead. One event larger than the limit still
/// goes, alone.
///
/// The count drops when the main loop has run the emit: a task posted right after it, whose
/// destruction (after it ran, or when a Shell drops its queue) gives the bytes back. Waiting
/// happens on the reader's thread only; the main loop never waits here. Safe from any thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "base/json.hpp"
#include "platform/shell.hpp"

namespace korvane::platform {

/// Bytes of engine events on their way to the windows at most, for all readers together.
inline constexpr std::size_t kMaxRelayedBytes = 16 * 1024 * 1024;

class EventRelay {
 public:
  explicit EventRelay(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  EventRelay(const EventRelay&) = delete;
  EventRelay& operator=(const EventRelay&) = delete;

  /// Emits `payload` as `event` to every window once there is room for `bytes` (its size, as
  /// the reader knows it: the line it came from).
  void emit(Shell& shell, std::string event, json payload, std::size_t bytes);

  /// Bytes queued and not yet handed on.
  std::size_t in_flight() const;

 private:
  void give_back(std::size_t bytes);

  const std::size_t max_bytes_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  std::size_t in_flight_ = 0;
};

/// The relay of every engine-event reader of the program (`kMaxRelayedBytes`).
EventRelay& engine_event_relay();

}  // namespace korvane::platform
