// memory.h - blocks of memory straight from the system, for data that lives the whole run.
#pragma once

#include <cstddef>
#include <new>

#include "platform/compiler.h"

namespace vestral::platform {

// Blocks of this size or more are aligned for large pages.
constexpr std::size_t kLargePageSize = std::size_t{2} << 20;

// A new block of `size` bytes (a multiple of 64 KiB), zeroed; throws std::bad_alloc when memory
// is short, as operator new does.
// A block of kLargePageSize or more is aligned to it and, where the system can, backed by large
// pages: filling it then takes a few page faults instead of one for every 4 KiB.
void* AllocateBlock(std::size_t size);
// Gives back a block that AllocateBlock gave, with the same size.
void FreeBlock(void* block, std::size_t size);

// An allocator for containers that grow large, such as the index of a long list: their arrays
// of kLargePageSize and more are blocks of AllocateBlock, the smaller ones come from operator
// new. Under AddressSanitizer every array comes from operator new, where it is watched.
template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}

  static std::size_t BlockSize(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (VESTRAL_ADDRESS_SANITIZER || bytes < kLargePageSize) return 0;
    return (bytes + kLargePageSize - 1) / kLargePageSize * kLargePageSize;
  }
  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_alloc();
    const std::size_t block = BlockSize(count);
    if (block == 0) return static_cast<T*>(::operator new(count * sizeof(T)));
    return static_cast<T*>(AllocateBlock(block));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    const std::size_t block = BlockSize(count);
    if (block == 0) {
      ::operator delete(memory);
    } else {
      FreeBlock(memory, block);
    }
  }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
  friend bool operator!=(const LargeAllocator&, const LargeAllocator&) { return false; }
};

}  // namespace vestral::platform
