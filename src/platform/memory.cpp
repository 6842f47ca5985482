#include "platform/memory.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace korvane::platform {

void advise_huge_pages(char* data, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePageBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {
bool web_allocator_set = false;
}  // namespace

void set_web_process_allocator() {
  if (std::getenv(kWebMmapThresholdVariable) || std::getenv("GLIBC_TUNABLES")) return;
  web_allocator_set = ::setenv(kWebMmapThresholdVariable, kWebMmapThreshold, 0) == 0;
}

bool web_process_allocator_set() { return web_allocator_set; }

}  // namespace korvane::platform
