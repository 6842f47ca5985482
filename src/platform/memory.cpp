/*
 * Rounds buffers to whole huge pages for madvise, and records the allocator threshold through the
 * process layer's web-only list, which later answers whether it was set.
 */
#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

#include "platform/process.hpp"

namespace korvane::platform {

void advise_huge_pages(char* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  // A 3 MiB buffer at 2.5 MiB gives 4 and 4: no whole page.
  const std::uintptr_t last = (begin + size) & ~(kHugePageBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void set_web_process_allocator() {
  if (std::getenv(kWebMmapThresholdVariable) || std::getenv("GLIBC_TUNABLES")) return;
  set_for_web_processes(kWebMmapThresholdVariable, kWebMmapThreshold);
}

// False too when the user's own environment held the variable.
bool web_process_allocator_set() {
  const auto& names = web_process_variables();
  return std::find(names.begin(), names.end(), kWebMmapThresholdVariable) != names.end();
}

}  // namespace korvane::platform
