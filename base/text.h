// text.h - the text rules every layer shares: folding of 'A'-'Z', folded comparison and hash,
// copies and joins that refuse instead of cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vestral {

// Room for a text field (260 characters and the NUL) and for a joined path (263 and the NUL).
constexpr std::size_t kTextSize = 261;
constexpr std::size_t kPathSize = 264;

// Lower-cases 'A'-'Z' only, whatever the locale; every other byte stays itself.
constexpr char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Upper-cases 'a'-'z' only.
constexpr char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Equal with only 'A'-'Z' folded: same length, same bytes once folded.
inline bool FoldedEquals(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldLower(*a) != FoldLower(*b)) return false;
  }
  return *a == *b;
}

// FNV-1a over the bytes of `text` with 'A'-'Z' folded, from the running value `h`: names equal
// with 'A'-'Z' folded hash alike, so one hash serves exact and folded lookups.
constexpr std::uint64_t kFoldedTextHashStart = 0xcbf29ce484222325ULL;
inline std::uint64_t FoldedTextHash(const char* text, std::uint64_t h = kFoldedTextHashStart) {
  for (; *text != '\0'; ++text) {
    h ^= static_cast<unsigned char>(FoldLower(*text));
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Copies `source` whole into `target`; false, leaving `target` as it was, when it does not fit.
template <std::size_t N>
bool CopyText(char (&target)[N], const char* source) {
  const std::size_t length = std::strlen(source);
  if (length >= N) return false;
  std::memcpy(target, source, length + 1);
  return true;
}

// Writes `directory` directly followed by `name`; false, leaving `target` empty, when the joined
// path does not fit: a path that does not fit is never cut into a different one.
template <std::size_t N>
bool JoinPath(char (&target)[N], const char* directory, const char* name) {
  const std::size_t dirLength = std::strlen(directory);
  const std::size_t nameLength = std::strlen(name);
  if (dirLength + nameLength >= N) {
    target[0] = '\0';
    return false;
  }
  std::memcpy(target, directory, dirLength);
  std::memcpy(target + dirLength, name, nameLength + 1);
  return true;
}

// The length of the folder part of `path`: everything up to and including its last '\' or '/'
// (0 when it has none).
inline std::size_t FolderPartLength(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/') length = i + 1;
  }
  return length;
}

// Writes the folder part of `path` (empty when it has none); false, leaving `target` empty, when
// it does not fit.
template <std::size_t N>
bool FolderOf(char (&target)[N], const char* path) {
  const std::size_t length = FolderPartLength(path);
  if (length >= N) {
    target[0] = '\0';
    return false;
  }
  std::memcpy(target, path, length);
  target[length] = '\0';
  return true;
}

}  // namespace vestral
