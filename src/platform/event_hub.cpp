/*
 * Routes an event window by window: one that listens to the name gets it through `deliver_` at
 * once, another holds it until `listen` hands it over, unless the delivery mode says to drop it. A
 * held event is recorded in its window's queue, in `order_` and in `total_bytes_`, and the three
 * must change together. An emit applies the bounds per name in `offer` first, then the hub-wide
 * one in `fit_total`.
 */
#include "platform/event_hub.hpp"

namespace korvane::platform {

bool EventHub::Window::listens(const std::string& event) const {
  for (const auto& [id, name] : listeners) {
    if (name == event) return true;
  }
  return false;
}

void EventHub::add_window(const std::string& label) { windows_.try_emplace(label); }

void EventHub::remove_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  for (auto& [event, held] : it->second.held) forget(event, held);
  windows_.erase(it);
}

void EventHub::page_reset(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listeners.clear();
}

bool EventHub::has_window(std::string_view label) const { return windows_.count(label) > 0; }

namespace {

// What one held event counts against the hub's total.
std::size_t total_cost(const std::string& event, std::size_t size) {
  // Adding and removing must use this same sum, or the unsigned total would drift or wrap. A
  // 100-byte payload named `tick` counts 100 + 4 + 64 = 168.
  return size + event.size() + EventHub::kHeldOverhead;
}

}  // namespace

// Leaves the queue in `held` as it is, so the caller must erase it afterwards; a later drop would
// otherwise subtract the same events again.
void EventHub::forget(const std::string& event, Held& held) {
  for (const auto& entry : held.events) {
    order_.erase(entry.order);
    total_bytes_ -= total_cost(event, entry.size);
  }
}

void EventHub::drop_front(const std::string& event, Held& held) {
  const HeldEvent& oldest = held.events.front();
  order_.erase(oldest.order);
  total_bytes_ -= total_cost(event, oldest.size);
  held.bytes -= oldest.size;
  held.events.pop_front();
}

void EventHub::fit_total(std::uint64_t first_kept) {
  // Numbers below `first_kept` predate the current emit. If that emit began at 10 and three
  // windows held it as 10, 11 and 12, dropping stops at 10 even while the total is still too
  // large.
  while (total_bytes_ > max_total_bytes_ && !order_.empty() && order_.begin()->first < first_kept) {
    // Copied: dropping the entry destroys the strings it names.
    const auto [label, event] = order_.begin()->second;
    const auto window = windows_.find(label);
    Held& held = window->second.held.at(event);
    drop_front(event, held);
    if (held.events.empty()) window->second.held.erase(event);
  }
}

void EventHub::offer(const std::string& label, Window& window, const std::string& event, Offered& offered,
                     Delivery delivery) {
  if (window.listens(event)) {
    deliver_(label, event, offered.payload);
    return;
  }
  if (delivery == Delivery::DropUnlessListened) return;
  // Measured and copied for the first window that holds the event, then reused for the others;
  // when every window listens, neither is done.
  if (!offered.size) offered.size = dump_compact(offered.payload).size();
  if (!offered.shared) offered.shared = std::make_shared<const json>(offered.payload);
  auto& held = window.held[event];
  const std::uint64_t order = next_order_++;
  held.events.push_back({order, offered.shared, *offered.size});
  held.bytes += *offered.size;
  order_.emplace(order, std::pair{label, event});
  total_bytes_ += total_cost(event, *offered.size);
  // The newest stays, whatever its size.
  while (held.events.size() > 1 && (held.events.size() > max_held_ || held.bytes > max_held_bytes_)) {
    drop_front(event, held);
  }
}

void EventHub::emit(const std::string& event, const json& payload) {
  Offered offered{payload, nullptr, std::nullopt};
  const std::uint64_t first = next_order_;
  for (auto& [label, window] : windows_) offer(label, window, event, offered, Delivery::HoldUntilListened);
  fit_total(first);
}

void EventHub::emit_to(std::string_view label, const std::string& event, const json& payload,
                       Delivery delivery) {
  Offered offered{payload, nullptr, std::nullopt};
  const std::uint64_t first = next_order_;
  if (auto it = windows_.find(label); it != windows_.end()) {
    offer(it->first, it->second, event, offered, delivery);
  }
  fit_total(first);
}

void EventHub::listen(std::string_view label, const std::string& event, std::uint64_t id) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& window = it->second;
  window.listeners[id] = event;
  auto held = window.held.find(event);
  if (held == window.held.end()) return;
  // The events leave the hub's total and the window before the first delivery, so whatever
  // `deliver_` leads to finds none of them still held and cannot deliver them twice.
  forget(event, held->second);
  std::deque<HeldEvent> queue = std::move(held->second.events);
  window.held.erase(held);
  for (const auto& entry : queue) deliver_(it->first, event, *entry.payload);
}

void EventHub::unlisten(std::string_view label, std::uint64_t id) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listeners.erase(id);
}

}  // namespace korvane::platform
