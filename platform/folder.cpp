// folder.cpp - what the folder, its files and the new list's file do alike on every platform.
#include "platform/folder.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/temp_file.h"

namespace vestral::platform {

bool Folder::Open(const char* directory) {
  Release();
  openError = 0;
  fits = CopyText(path, directory);
  if (!fits) path[0] = '\0';
  return fits && Hold();
}

Folder::~Folder() { Release(); }

bool Folder::Holds(const char* directoryPath) const {
  if (handle == -1) return false;
  // Spelled alike, '\\' and '/' counting as one: the folder itself, wherever its path leads now.
  const char* a = directoryPath;
  const char* b = path;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const bool separators = (*a == '\\' || *a == '/') && (*b == '\\' || *b == '/');
    if (!separators && *a != *b) break;
  }
  return (*a == '\0' && *b == '\0') || LeadsHere(directoryPath);
}

File::~File() { Close(); }

void TempNameOf(unsigned long value, char (&name)[kTempNameLength + 1]) {
  std::snprintf(name, sizeof name, "tmpvestral-%08lX.tmp", value & 0xFFFFFFFFul);
}

void NextTempName(std::uint32_t seed, char (&name)[kTempNameLength + 1]) {
  static std::uint32_t sequence = 0;
  std::uint32_t value = seed + 0x9E3779B9u * ++sequence;
  value ^= value >> 16;
  value *= 0x7FEB352Du;
  value ^= value >> 15;
  TempNameOf(value, name);
}

bool CloseWritten(std::FILE*& stream) {
  if (stream == nullptr) return false;
  // A full disk shows only once the stream's buffer is written out, so flush and sync before the
  // error state is believed.
  bool ok = FlushToDisk(stream);
  if (std::ferror(stream)) ok = false;
  if (std::fclose(stream) != 0) ok = false;
  stream = nullptr;
  return ok;
}

bool IsTempFileName(const char* name) {
  constexpr char kPrefix[] = "tmpvestral-";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  if (std::strlen(name) != kTempNameLength) return false;
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    if (FoldLower(name[i]) != kPrefix[i]) return false;
  }
  for (std::size_t i = kPrefixLength; i < kPrefixLength + 8; ++i) {
    const char c = FoldLower(name[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return FoldedEquals(name + kPrefixLength + 8, ".tmp");
}

}  // namespace vestral::platform
