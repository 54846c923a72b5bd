// checksum_alone.h - one file's checksum as a pass takes a file that no pool thread reads: by the
// asking thread alone, through the pool's own entry.
#pragma once

#include "platform/file.h"
#include "refresh/engine/checksum_pool.h"

namespace vestral::testing {

inline FileChecksum ChecksumFile(const platform::FileDirectory& directory, const char* name) {
  ChecksumPool pool(1, directory, nullptr);
  pool.Start();
  return pool.Checksum(name);
}

}  // namespace vestral::testing
