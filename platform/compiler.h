// compiler.h - compiler differences, kept here so the rest of the code is plain C++17.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
// Lets the compiler check a printf-style format against its arguments.
#define VESTRAL_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
// Asks for the cache line at `address` ahead of a read that would wait for it; a hint only.
#define VESTRAL_PREFETCH(address) __builtin_prefetch(address)
#else
#define VESTRAL_PRINTF_FORMAT(formatIndex, firstArg)
#define VESTRAL_PREFETCH(address) static_cast<void>(address)
#endif

// Clang tells a sanitizer by __has_feature, GCC by a macro of its own (and, from GCC 14, both).
#if defined(__has_feature)
#define VESTRAL_HAS_FEATURE(feature) __has_feature(feature)
#else
#define VESTRAL_HAS_FEATURE(feature) 0
#endif

// AddressSanitizer: the run's memory (platform/memory.h) tells it which parts of a block are in
// use, and registers the system's blocks with LeakSanitizer.
#if defined(__SANITIZE_ADDRESS__) || VESTRAL_HAS_FEATURE(address_sanitizer)
#define VESTRAL_ADDRESS_SANITIZER 1
#else
#define VESTRAL_ADDRESS_SANITIZER 0
#endif

// ThreadSanitizer: it tracks descriptors by their numbers, as one table of the whole process, so
// threads with tables of their own (platform/folder.h), whose numbers repeat, would show to it as
// races on those numbers; there the threads share the process's table.
#if defined(__SANITIZE_THREAD__) || VESTRAL_HAS_FEATURE(thread_sanitizer)
#define VESTRAL_THREAD_SANITIZER 1
#else
#define VESTRAL_THREAD_SANITIZER 0
#endif
