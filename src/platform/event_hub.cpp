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
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void EventHub::page_reset(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listeners.clear();
}

bool EventHub::has_window(std::string_view label) const { return windows_.count(label) > 0; }

void EventHub::offer(const std::string& label, Window& window, const std::string& event,
                     const json& payload, Delivery delivery) {
  if (window.listens(event)) {
    deliver_(label, event, payload);
    return;
  }
  if (delivery == Delivery::DropUnlessListened) return;
  auto& queue = window.held[event];
  queue.push_back(payload);
  while (queue.size() > max_held_) queue.pop_front();
}

void EventHub::emit(const std::string& event, const json& payload) {
  for (auto& [label, window] : windows_) offer(label, window, event, payload, Delivery::HoldUntilListened);
}

void EventHub::emit_to(std::string_view label, const std::string& event, const json& payload,
                       Delivery delivery) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    offer(it->first, it->second, event, payload, delivery);
  }
}

void EventHub::listen(std::string_view label, const std::string& event, std::uint64_t id) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& window = it->second;
  window.listeners[id] = event;
  auto held = window.held.find(event);
  if (held == window.held.end()) return;
  std::deque<json> queue = std::move(held->second);
  window.held.erase(held);
  for (const auto& payload : queue) deliver_(it->first, event, payload);
}

void EventHub::unlisten(std::string_view label, std::uint64_t id) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listeners.erase(id);
}

}  // namespace korvane::platform
