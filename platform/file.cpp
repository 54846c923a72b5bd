// file.cpp - what the file object is on every platform: one owner of its handle, move-assigned,
// never copied, closed by its destructor.
#include "platform/file.h"

#include "base/text.h"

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

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    size = other.size;
    changed = other.changed;
    device = other.device;
    inode = other.inode;
    CopyText(path, other.path);
    other.handle = -1;
  }
  return *this;
}

}  // namespace vestral::platform
