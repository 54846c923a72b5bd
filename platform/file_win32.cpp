// file_win32.cpp - files opened as OpenForReading opens them, and read at offsets with ReadFile.
// - A directory is not held open: each file is opened by its whole path, which reads disk files
//   only.
// - ReadAt gives ReadFile the offset (OVERLAPPED), so that several threads may read one file at
//   once; the stream's own buffer and position are never used. A range locked by another program
//   is waited for a moment (BusyWait).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/text.h"
#include "platform/file.h"
#include "platform/win32_busy.h"

namespace vestral::platform {

FileDirectory::FileDirectory(const char* directory) : fits(CopyText(path, directory)) {
  if (!fits) path[0] = '\0';
}

FileDirectory::~FileDirectory() = default;

void File::Close() {
  if (handle != -1) std::fclose(reinterpret_cast<std::FILE*>(handle));
  handle = -1;
  size = 0;
}

bool File::Open(const FileDirectory& directory, const char* name, OpenFailure& failure) {
  Close();
  failure = OpenFailure::kAbsent;
  char joined[kPathSize];
  if (!directory.fits || !JoinPath(joined, directory.path, name)) return false;
  std::FILE* stream = OpenForReading(joined, &failure);
  if (stream == nullptr) return false;
  struct _stat64 status;
  if (_fstat64(_fileno(stream), &status) != 0) {
    std::fclose(stream);
    failure = OpenFailure::kCannotOpen;
    return false;
  }
  handle = reinterpret_cast<std::intptr_t>(stream);
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  const HANDLE file =
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(reinterpret_cast<std::FILE*>(handle))));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = static_cast<DWORD>(length < 0x40000000u ? length : 0x40000000u);
  DWORD got = 0;
  // A range that another program has locked is waited for as a file it holds open is.
  win32::BusyWait wait;
  while (!ReadFile(file, bytes, want, &got, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    if (error != ERROR_LOCK_VIOLATION || !wait.Again(error, "")) return -1;
  }
  return static_cast<long long>(got);
}

// A view would spare the copy here too, but a file shortened under it raises an exception that
// each reading thread would have to catch: ReadFile it is.
FileView::FileView(const File&, std::uint64_t, std::size_t) {}
FileView::~FileView() = default;
bool FileView::Faulted() const { return false; }

}  // namespace vestral::platform
