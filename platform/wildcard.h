// wildcard.h - how a pattern selects names, and the order in which names are enumerated.
#pragma once

namespace vestral::platform {

// True when `name` matches `pattern`: "*.*" matches every name; otherwise '*' matches any run of
// characters, also an empty one, '?' exactly one character, 'A'-'Z' match regardless of case and
// every other byte only itself.
bool WildcardMatch(const char* pattern, const char* name);

// The enumeration order of NTFS and Wine: names compared byte by byte with 'a'-'z' folded to upper
// case; names equal but for case by their raw bytes. Negative, zero or positive like strcmp.
int CompareEntryNames(const char* a, const char* b);

}  // namespace vestral::platform
