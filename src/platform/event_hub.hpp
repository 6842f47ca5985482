#pragma once
/// Events on their way to the windows' pages.
///
/// Each window keeps, per event name, the events that arrived while its page did not listen to
/// that name, and hands them over in order when the page subscribes. A new document in the window
/// starts without listeners (events still held stay held); a window that goes away takes its
/// held events with it. So that a window whose page never listens to a name cannot grow without
/// bound, only the newest `max_held` events per window and name are kept, and of those only as
/// many of the newest as fit `max_held_bytes` (in their JSON text): a flood of large engine events
/// would otherwise stay in a hidden window that never listens to them.
///
/// Main thread only: the Shell posts emits from other threads here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/shell.hpp"

namespace korvane::platform {

class EventHub {
 public:
  using Deliver =
      std::function<void(const std::string& label, const std::string& event, const json& payload)>;

  explicit EventHub(Deliver deliver, std::size_t max_held = 256,
                    std::size_t max_held_bytes = 16 * 1024 * 1024)
      : deliver_(std::move(deliver)), max_held_(max_held), max_held_bytes_(max_held_bytes) {}

  void add_window(const std::string& label);
  void remove_window(std::string_view label);
  /// The window loaded a new document: nothing listens there any more.
  void page_reset(std::string_view label);

  void emit(const std::string& event, const json& payload);
  /// A window that does not exist gets nothing.
  void emit_to(std::string_view label, const std::string& event, const json& payload,
               Delivery delivery = Delivery::HoldUntilListened);

  /// The page of `label` subscribes to `event` under its own listener id. Held events of that
  /// name are delivered at once, oldest first.
  void listen(std::string_view label, const std::string& event, std::uint64_t id);
  void unlisten(std::string_view label, std::uint64_t id);

  bool has_window(std::string_view label) const;

 private:
  struct Held {
    std::deque<json> payloads;  ///< oldest first
    std::deque<std::size_t> sizes;
    std::size_t bytes = 0;
  };
  struct Window {
    std::map<std::uint64_t, std::string> listeners;  ///< listener id -> event name
    std::map<std::string, Held> held;                ///< event name -> what waits for a listener
    bool listens(const std::string& event) const;
  };

  // `size` is the payload's JSON length, measured once per emit when a window first holds it.
  void offer(const std::string& label, Window& window, const std::string& event,
             const json& payload, Delivery delivery, std::optional<std::size_t>& size);

  Deliver deliver_;
  std::size_t max_held_;
  std::size_t max_held_bytes_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace korvane::platform
