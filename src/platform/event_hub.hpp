#pragma once
/// Events on their way to the windows' pages.
///
/// Each window keeps, per event name, the events that arrived while its page did not listen to
/// that name, and hands them over in order when the page subscribes. A new document in the window
/// starts without listeners (events still held stay held); a window that goes away takes its
/// held events with it. So that a window whose page never listens to a name cannot grow without
/// bound, only the newest `max_held` events per window and name are kept, and of those only as
/// many of the newest as fit `max_held_bytes` (in their JSON text): a flood of large engine events
/// would otherwise stay in a hidden window that never listens to them. Across all windows and
/// names, what is held fits `max_total_bytes` (JSON text, name and `kHeldOverhead` per event):
/// beyond it the oldest held events anywhere go first, so that many names, each under its own
/// bound, cannot add up without bound either. What one emit just held always stays; one payload
/// held by several windows is kept once.
///
/// Main thread only: the Shell posts emits from other threads here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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

  /// What a held event costs besides its JSON text and name, roughly: its bookkeeping.
  static constexpr std::size_t kHeldOverhead = 64;

  explicit EventHub(Deliver deliver, std::size_t max_held = 256,
                    std::size_t max_held_bytes = 16 * 1024 * 1024,
                    std::size_t max_total_bytes = 32 * 1024 * 1024)
      : deliver_(std::move(deliver)),
        max_held_(max_held),
        max_held_bytes_(max_held_bytes),
        max_total_bytes_(max_total_bytes) {}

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
  struct HeldEvent {
    std::uint64_t order;  ///< when it was held, across the hub
    std::shared_ptr<const json> payload;
    std::size_t size;     ///< of its JSON text
  };
  struct Held {
    std::deque<HeldEvent> events;  ///< oldest first
    std::size_t bytes = 0;         ///< their JSON text
  };
  struct Window {
    std::map<std::uint64_t, std::string> listeners;  ///< listener id -> event name
    std::map<std::string, Held> held;                ///< event name -> what waits for a listener
    bool listens(const std::string& event) const;
  };
  /// One emit's payload, measured and shared once the first window holds it.
  struct Offered {
    const json& payload;
    std::shared_ptr<const json> shared;
    std::optional<std::size_t> size;
  };

  void offer(const std::string& label, Window& window, const std::string& event, Offered& offered,
             Delivery delivery);
  // Drops the oldest event of `held`, which holds the events named `event`.
  void drop_front(const std::string& event, Held& held);
  // Takes every event of `held` out of the hub's order and total.
  void forget(const std::string& event, Held& held);
  // Drops the oldest events anywhere until the total fits, keeping those held from `first_kept` on.
  void fit_total(std::uint64_t first_kept);

  Deliver deliver_;
  std::size_t max_held_;
  std::size_t max_held_bytes_;
  std::size_t max_total_bytes_;
  std::map<std::string, Window, std::less<>> windows_;
  /// Every held event by when it was held: window label and event name.
  std::map<std::uint64_t, std::pair<std::string, std::string>> order_;
  std::uint64_t next_order_ = 0;
  std::size_t total_bytes_ = 0;
};

}  // namespace korvane::platform
