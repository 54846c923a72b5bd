// compiler.h - compiler differences, kept here so the rest of the code is plain C++17.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
// Lets the compiler check a printf-style format against its arguments.
#define VESTRAL_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#else
#define VESTRAL_PRINTF_FORMAT(formatIndex, firstArg)
#endif
