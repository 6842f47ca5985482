#pragma once
/// Large buffers and the kernel's pages. On this program's machines the first touch of fresh
/// 4 KiB pages costs far more than the bytes written to them, so a buffer of many MiB asks for
/// huge pages before anything is written. Pure advice: the kernel may say no, and the buffer works
/// as any other. Safe from any thread.

#include <cstddef>

namespace korvane::platform {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

/// Asks for huge pages over the whole huge pages inside `data` … `data + size`; nothing for a
/// buffer smaller than that.
void advise_huge_pages(char* data, std::size_t size);

/// glibc's threshold above which an allocation gets pages of its own, handed back to the kernel
/// when freed. By default it grows to the size of the largest such block freed, up to 32 MiB; in
/// WebKit's processes painted tiles, textures and long strings then stay in the allocator's
/// arenas long after a view that made them was left. WebKit's processes start with it fixed.
inline constexpr const char* kWebMmapThresholdVariable = "MALLOC_MMAP_THRESHOLD_";
inline constexpr const char* kWebMmapThreshold = "131072";

/// Sets kWebMmapThresholdVariable in the environment that WebKit's processes inherit, unless the
/// user's environment sets it or any glibc tunable. Call before any thread starts (it changes
/// the environment); this process keeps its own allocator as it started.
void set_web_process_allocator();

/// Whether set_web_process_allocator set the variable (for WebKit's processes only, see
/// set_for_web_processes).
bool web_process_allocator_set();

}  // namespace korvane::platform
