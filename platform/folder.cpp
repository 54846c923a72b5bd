// folder.cpp - what a folder answers alike on every platform, and the file object's one owner.
#include "platform/folder.h"

#include "base/text.h"
#include "platform/file.h"

namespace vestral::platform {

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

}  // namespace vestral::platform
