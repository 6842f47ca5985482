#include "runtime/health.hpp"

#include <thread>

#include "runtime/download.hpp"

namespace korvane::runtime {

std::string health_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/health";
}

bool wait_for_health(std::uint16_t port, std::chrono::milliseconds limit,
                     const std::function<bool()>& gave_up) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kPause{700};
  const auto deadline = Clock::now() + limit;
  const auto url = health_url(port);
  for (bool first = true;; first = false) {
    // The first probe runs even with no time at all, so a server already up is always found.
    if (!first && Clock::now() >= deadline) return false;
    if (gave_up && gave_up()) return false;
    if (curl_http_status(url) == 200) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace korvane::runtime
