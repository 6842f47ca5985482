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
                     const json& payload, Delivery delivery, std::optional<std::size_t>& size) {
  if (window.listens(event)) {
    deliver_(label, event, payload);
    return;
  }
  if (delivery == Delivery::DropUnlessListened) return;
  if (!size) size = dump_compact(payload).size();
  auto& held = window.held[event];
  held.payloads.push_back(payload);
  held.sizes.push_back(*size);
  held.bytes += *size;
  // The newest stays, whatever its size.
  while (held.payloads.size() > 1 &&
         (held.payloads.size() > max_held_ || held.bytes > max_held_bytes_)) {
    held.bytes -= held.sizes.front();
    held.payloads.pop_front();
    held.sizes.pop_front();
  }
}

void EventHub::emit(const std::string& event, const json& payload) {
  std::optional<std::size_t> size;
  for (auto& [label, window] : windows_) {
    offer(label, window, event, payload, Delivery::HoldUntilListened, size);
  }
}

void EventHub::emit_to(std::string_view label, const std::string& event, const json& payload,
                       Delivery delivery) {
  std::optional<std::size_t> size;
  if (auto it = windows_.find(label); it != windows_.end()) {
    offer(it->first, it->second, event, payload, delivery, size);
  }
}

void EventHub::listen(std::string_view label, const std::string& event, std::uint64_t id) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& window = it->second;
  window.listeners[id] = event;
  auto held = window.held.find(event);
  if (held == window.held.end()) return;
  std::deque<json> queue = std::move(held->second.payloads);
  window.held.erase(held);
  for (const auto& payload : queue) deliver_(it->first, event, payload);
}

void EventHub::unlisten(std::string_view label, std::uint64_t id) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listeners.erase(id);
}

}  // namespace korvane::platform
