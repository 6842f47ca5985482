/*
 * Waits for a local server by polling its health address, and reads test overrides for port and
 * deadline from the environment. The wait uses a steady clock, so a change of the system time
 * neither shortens nor extends it.
 */
#include "runtime/health.hpp"

#include <thread>

#include "platform/folders.hpp"
#include "runtime/download.hpp"

namespace korvane::runtime {
namespace {

std::optional<std::uint64_t> env_number(const char* name, std::uint64_t max) {
  const auto value = platform::process_env()(name);
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `number` never exceeds `max` before the next multiplication and
    // cannot overflow. With a limit of 65535, "70000" is refused at its last digit.
    if (number > max) return std::nullopt;
  }
  return number;
}

}  // namespace

std::optional<std::uint16_t> port_from_env(const char* name) {
  const auto port = env_number(name, 65535);
  if (!port || *port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::chrono::milliseconds> deadline_from_env(const char* name) {
  const auto ms = env_number(name, 24ULL * 3600 * 1000);
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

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
    // Tested again after the probe to avoid a pointless last sleep. With a limit of 1000 ms and
    // instant probes, they run at 0 and 700 ms, and the wait ends at 1400 ms.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace korvane::runtime
