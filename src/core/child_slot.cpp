/*
 * Ends a slot's child under its lock, leaving the slot empty.
 */
#include "core/child_slot.hpp"

namespace korvane::core {

void stop_child_in(std::mutex& lock, Child& slot) {
  std::lock_guard guard(lock);
  Child child = std::move(slot);
  if (child) child->kill_and_wait();
}

}  // namespace korvane::core
