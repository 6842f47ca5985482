#include "app/state.hpp"

namespace korvane::app {

void StartupFiles::append(const std::vector<std::string>& batch) {
  std::lock_guard guard(lock);
  paths.insert(paths.end(), batch.begin(), batch.end());
}

std::vector<std::string> StartupFiles::take_all() {
  std::lock_guard guard(lock);
  return std::exchange(paths, {});
}

McpHttp::~McpHttp() {
  // The reader ends with its server's output; it must not take the process down with it.
  if (reader.joinable()) reader.detach();
}

void stop_child_in(std::mutex& lock, Child& slot) {
  std::lock_guard guard(lock);
  Child child = std::move(slot);
  if (child) child->kill_and_wait();
}

}  // namespace korvane::app
