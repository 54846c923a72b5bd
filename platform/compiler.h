// compiler.h - compiler differences, kept here so the rest of the code is plain C++17.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
// Lets the compiler check a printf-style format against its arguments.
#define VESTRAL_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#else
#define VESTRAL_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// Asks for the cache line at `address` ahead of a read that would wait for it; a hint only.
#if defined(__GNUC__) || defined(__clang__)
#define VESTRAL_PREFETCH(address) __builtin_prefetch(address)
#else
#define VESTRAL_PREFETCH(address) static_cast<void>(address)
#endif

// AddressSanitizer: the run's memory (platform/memory.h) tells it which parts of a block are in
// use, and registers the system's blocks with LeakSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define VESTRAL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESTRAL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VESTRAL_ADDRESS_SANITIZER
#define VESTRAL_ADDRESS_SANITIZER 0
#endif

// ThreadSanitizer: it tracks descriptors by their numbers, as one table of the whole process, so
// threads with tables of their own (platform/file.h), whose numbers repeat, would show to it as
// races on those numbers; there the threads share the process's table.
#if defined(__SANITIZE_THREAD__)
#define VESTRAL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESTRAL_THREAD_SANITIZER 1
#endif
#endif
#ifndef VESTRAL_THREAD_SANITIZER
#define VESTRAL_THREAD_SANITIZER 0
#endif
