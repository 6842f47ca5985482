#pragma once
/// Events on their way to the windows' pages.
///
/// Each window keeps, per event name, the events that arrived while its page did not listen to
/// that name, and hands them over in order when the page subscribes. A new document in the window
/// starts without listeners (events still held stay held); a window that goes away takes its
/// held events with it. So that a window whose page never listens to a name cannot grow without
/// bound, only the newest `max_held` events per window and name are kept.
///
/// Main thread only: the Shell posts emits from other threads here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/shell.hpp"

namespace korvane::platform {

class EventHub {
 public:
  using Deliver =
      std::function<void(const std::string& label, const std::string& event, const json& payload)>;

  explicit EventHub(Deliver deliver, std::size_t max_held = 256)
      : deliver_(std::move(deliver)), max_held_(max_held) {}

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
  struct Window {
    std::map<std::uint64_t, std::string> listeners;  ///< listener id -> event name
    std::map<std::string, std::deque<json>> held;    ///< event name -> payloads, oldest first
    bool listens(const std::string& event) const;
  };

  void offer(const std::string& label, Window& window, const std::string& event,
             const json& payload, Delivery delivery);

  Deliver deliver_;
  std::size_t max_held_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace korvane::platform
