// memory.h - the one source of memory for the data that lives the whole run: the records, the
// characters of their text fields, and the arrays of their lists' index.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/compiler.h"

#if VESTRAL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace vestral::platform {

// Blocks of this size or more come from the system, aligned for large pages.
constexpr std::size_t kLargePageSize = std::size_t{2} << 20;

// A block straight from the system (memory_posix.cpp, memory_win32.cpp) of `size` bytes, a
// multiple of kLargePageSize, zeroed; throws std::bad_alloc when memory is short. It is aligned
// to kLargePageSize and, where the system can, backed by large pages: filling it then takes a few
// page faults instead of one for every 4 KiB.
void* AllocateBlock(std::size_t size);
// Gives back a block that AllocateBlock gave, with the same size.
void FreeBlock(void* block, std::size_t size);

// Memory of `bytes` for the run's long-lived data, zeroed when `zeroed`; throws std::bad_alloc
// when memory is short. kLargePageSize and more is a block of the system's, whose pages are zero
// and cost nothing until used; less comes from operator new, so that a small run maps nothing of
// its own, and a test that makes operator new fail reaches every first allocation. The sanitizer
// builds run this same code; the system's blocks are roots for LeakSanitizer there, since the
// records in them point at memory that operator new gave.
inline void* AllocateRunMemory(std::size_t bytes, bool zeroed) {
  if (bytes < kLargePageSize) {
    void* memory = ::operator new(bytes);
    if (zeroed) std::memset(memory, 0, bytes);
    return memory;
  }
  const std::size_t size = (bytes + kLargePageSize - 1) / kLargePageSize * kLargePageSize;
  void* block = AllocateBlock(size);
#if VESTRAL_ADDRESS_SANITIZER
  __lsan_register_root_region(block, size);
#endif
  return block;
}

// Gives back memory that AllocateRunMemory(bytes, ...) gave; nothing for nullptr.
inline void FreeRunMemory(void* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  if (bytes < kLargePageSize) {
    ::operator delete(memory);
    return;
  }
  const std::size_t size = (bytes + kLargePageSize - 1) / kLargePageSize * kLargePageSize;
#if VESTRAL_ADDRESS_SANITIZER
  __lsan_unregister_root_region(memory, size);
#endif
  FreeBlock(memory, size);
}

// What AddressSanitizer is told of the parts that a user of AllocateRunMemory hands out on its
// own (the record pool's slots): a part marked unused that is read or written is reported as a
// use of freed memory. Nothing in the other builds.
#if VESTRAL_ADDRESS_SANITIZER
inline void MarkUnused(const void* bytes, std::size_t size) {
  ASAN_POISON_MEMORY_REGION(bytes, size);
}
inline void MarkInUse(const void* bytes, std::size_t size) {
  ASAN_UNPOISON_MEMORY_REGION(bytes, size);
}
#else
inline void MarkUnused(const void*, std::size_t) {}
inline void MarkInUse(const void*, std::size_t) {}
#endif

}  // namespace vestral::platform
