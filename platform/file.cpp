// file.cpp - what the file object is on every platform: one owner of its handle, moved, never
// copied, closed by its destructor.
#include "platform/file.h"

#include "base/text.h"

namespace vestral::platform {

File::~File() { Close(); }

File::File(File&& other) noexcept : handle(other.handle), size(other.size), changed(other.changed) {
  CopyText(path, other.path);
  other.handle = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    size = other.size;
    changed = other.changed;
    CopyText(path, other.path);
    other.handle = -1;
  }
  return *this;
}

}  // namespace vestral::platform
