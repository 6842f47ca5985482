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

}  // namespace korvane::platform
