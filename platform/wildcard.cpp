// wildcard.cpp - pattern matching and enumeration order, shared by every platform's layer.
#include "platform/wildcard.h"

#include <cstring>

#include "base/text.h"

namespace vestral::platform {

bool WildcardMatch(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  // Greedy matching with one backtrack point: the last '*' seen and the name position it took.
  // Linear in practice and never recursive, whatever the pattern.
  const char* star = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      starName = name;
    } else if (*pattern != '\0' && (*pattern == '?' || FoldLower(*pattern) == FoldLower(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

int CompareEntryNames(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (; *x != 0 || *y != 0; ++x, ++y) {
    const unsigned char fx = static_cast<unsigned char>(FoldUpper(static_cast<char>(*x)));
    const unsigned char fy = static_cast<unsigned char>(FoldUpper(static_cast<char>(*y)));
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return std::strcmp(a, b);
}

}  // namespace vestral::platform
