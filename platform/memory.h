// memory.h - blocks of memory straight from the system, for data that lives the whole run.
#pragma once

#include <cstddef>

namespace vestral::platform {

// Blocks of this size or more are aligned for large pages.
constexpr std::size_t kLargePageSize = std::size_t{2} << 20;

// A new block of `size` bytes (a multiple of 64 KiB), zeroed, or nullptr when memory is short.
// A block of kLargePageSize or more is aligned to it and, where the system can, backed by large
// pages: filling it then takes a few page faults instead of one for every 4 KiB. Blocks are
// never given back.
void* AllocateBlock(std::size_t size);

}  // namespace vestral::platform
