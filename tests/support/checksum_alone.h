// checksum_alone.h - one file's checksum as a thread that reads alone takes it, with a block of its
// own.
#pragma once

#include "platform/folder.h"
#include "refresh/engine/file_checksum.h"

namespace vestral::testing {

inline FileChecksum ChecksumFile(const platform::Folder& directory, const char* name) {
  ReadBlock block;
  return vestral::ChecksumFile(directory, name, block);
}

}  // namespace vestral::testing
