// file_posix.cpp - files opened relative to a directory held open, and read with pread.
// - FileDirectory holds its directory open (O_PATH where there is one), and each file is opened
//   relative to it: thousands of small files cost an open, a read or two and a close each.
// - Opening never waits (O_NONBLOCK, for a FIFO without a writer) and takes only a regular file,
//   checked on the descriptor itself; for a regular file O_NONBLOCK changes nothing.
// - Reads go through pread: a plain read would take the lock of the file's shared position,
//   which costs while other threads of the run read too.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/file.h"
#include "platform/posix_paths.h"

namespace vestral::platform {
FileDirectory::FileDirectory(const char* directory) : fits(CopyText(path, directory)) {
  char native[kPathSize];
  if (!fits || !posix::ToNativePath(path, native)) {
    path[0] = '\0';
    fits = false;
    return;
  }
  // Without it, each file is opened by its whole path, which fails as it would.
  const int fd = open(native[0] == '\0' ? "." : native, posix::kDirectoryHandle);
  if (fd >= 0) handle = fd;
}

FileDirectory::~FileDirectory() {
  if (handle >= 0) close(static_cast<int>(handle));
}

void File::Close() {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
  size = 0;
}

bool File::Open(const FileDirectory& directory, const char* name, OpenFailure& failure) {
  Close();
  failure = OpenFailure::kAbsent;
  char joined[kPathSize];
  char native[kPathSize];
  if (!directory.fits || !JoinPath(joined, directory.path, name) ||
      !posix::ToNativePath(joined, native)) {
    return false;
  }
  // A name with a directory part of its own goes by the whole path.
  const bool relative =
      directory.handle >= 0 && name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr;
  const int fd = posix::OpenRegularFile(native, relative ? static_cast<int>(directory.handle) : -1,
                                        name, size, failure);
  if (fd < 0) return false;
  handle = fd;
  return true;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  for (;;) {
    const ssize_t got = pread(static_cast<int>(handle), bytes, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace vestral::platform
