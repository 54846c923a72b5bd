// wildcard_fuzz.cpp - a pattern and a name (the input split at its first NUL) matched by the
// tool and by a plain recursive matcher; and the enumeration order of the two as names.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/wildcard.h"
#include "tests/fuzz/fuzz_support.h"

namespace vestral::fuzzing {
namespace {

constexpr std::size_t kLongest = 260;  // characters of a name or a pattern in the tool

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// '*' any run of characters, '?' exactly one, A-Z in either case; "*.*" matches every name.
bool ReferenceMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  // Remembered answers keep the recursion polynomial, whatever the stars.
  std::vector<signed char> known((pattern.size() + 1) * (name.size() + 1), -1);
  std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t p, std::size_t n) {
    signed char& slot = known[p * (name.size() + 1) + n];
    if (slot < 0) {
      if (p == pattern.size()) {
        slot = n == name.size();
      } else if (pattern[p] == '*') {
        slot = match(p + 1, n) || (n < name.size() && match(p, n + 1));
      } else {
        slot = n < name.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n])) &&
               match(p + 1, n + 1);
      }
    }
    return slot == 1;
  };
  return match(0, 0);
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Names compared byte by byte with a-z as A-Z, ties by the raw bytes.
int ReferenceOrder(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(Upper(a[i])) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(Upper(b[i])) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return Sign(a.compare(b));
}

}  // namespace
}  // namespace vestral::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vestral::fuzzing;
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* split = static_cast<const char*>(std::memchr(bytes, '\0', size));
  if (split == nullptr) return 0;
  const std::string pattern(bytes, split);
  const char* rest = split + 1;
  const std::string name(rest, strnlen(rest, size - static_cast<std::size_t>(rest - bytes)));
  if (pattern.size() > kLongest || name.size() > kLongest) return 0;

  if (vestral::platform::WildcardMatch(pattern.c_str(), name.c_str()) !=
      ReferenceMatch(pattern, name)) {
    Fail("the pattern matches as the reference does");
  }
  const int order = vestral::platform::CompareEntryNames(pattern.c_str(), name.c_str());
  if (Sign(order) != ReferenceOrder(pattern, name)) Fail("names are ordered as NTFS orders them");
  if (Sign(vestral::platform::CompareEntryNames(name.c_str(), pattern.c_str())) != -Sign(order)) {
    Fail("the order is antisymmetric");
  }
  return 0;
}
