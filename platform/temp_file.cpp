// temp_file.cpp - what the new list's file does alike on every platform.
#include "platform/temp_file.h"

namespace vestral::platform {

bool TempFile::Finish() {
  if (stream == nullptr) return false;
  // A full disk shows only once the stream's buffer is written out, so flush and sync before the
  // error state is believed.
  bool ok = FlushToDisk(stream);
  if (std::ferror(stream)) ok = false;
  if (std::fclose(stream) != 0) ok = false;
  stream = nullptr;
  return ok;
}

}  // namespace vestral::platform
