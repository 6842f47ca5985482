#include "platform/event_relay.hpp"

#include <algorithm>
#include <functional>
#include <memory>

namespace korvane::platform {
namespace {

// Gives its bytes back when the task holding it is destroyed: after the main loop ran it, or
// when a Shell that ends drops the tasks it never ran.
class Receipt {
 public:
  Receipt(std::function<void(std::size_t)> give_back, std::size_t bytes)
      : give_back_(std::move(give_back)), bytes_(bytes) {}
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;
  ~Receipt() { give_back_(bytes_); }

 private:
  std::function<void(std::size_t)> give_back_;
  std::size_t bytes_;
};

}  // namespace

void EventRelay::emit(Shell& shell, std::string event, json payload, std::size_t bytes) {
  {
    std::unique_lock guard(lock_);
    room_.wait(guard, [&] { return in_flight_ == 0 || in_flight_ + bytes <= max_bytes_; });
    in_flight_ += bytes;
  }
  shell.emit(std::move(event), std::move(payload));
  // Tasks run in the order they were posted: this one runs after the emit's own.
  auto receipt = std::make_shared<Receipt>([this](std::size_t n) { give_back(n); }, bytes);
  shell.post([receipt = std::move(receipt)] {});
}

std::size_t EventRelay::in_flight() const {
  std::lock_guard guard(lock_);
  return in_flight_;
}

void EventRelay::give_back(std::size_t bytes) {
  {
    std::lock_guard guard(lock_);
    in_flight_ -= std::min(bytes, in_flight_);
  }
  room_.notify_all();
}

EventRelay& engine_event_relay() {
  // Never destroyed: detached readers may still relay while the program ends.
  static auto* relay = new EventRelay(kMaxRelayedBytes);
  return *relay;
}

}  // namespace korvane::platform
