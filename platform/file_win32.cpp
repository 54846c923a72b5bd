// file_win32.cpp - files opened as OpenForReading opens them, and read at offsets with ReadFile.
// - A directory is not held open: each file is opened by its whole path, which reads disk files
//   only.
// - ReadAt gives ReadFile the offset (OVERLAPPED), so that several threads may read one file at
//   once; the stream's own buffer and position are never used.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <io.h>

#include <cstdio>

#include "base/text.h"
#include "platform/file.h"

namespace vestral::platform {
namespace {

// The file's size and change time, from its handle.
bool StampOf(std::FILE* stream, std::uint64_t& size, std::int64_t& changed) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  FILE_BASIC_INFO basic;
  LARGE_INTEGER length;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileSizeEx(file, &length) == 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  changed = basic.ChangeTime.QuadPart;
  return true;
}

}  // namespace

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
  if (!StampOf(stream, size, changed)) {
    std::fclose(stream);
    failure = OpenFailure::kCannotOpen;
    return false;
  }
  handle = reinterpret_cast<std::intptr_t>(stream);
  return true;
}

bool File::ChangedSinceOpen() const {
  std::uint64_t sizeNow = 0;
  std::int64_t changedNow = 0;
  return !StampOf(reinterpret_cast<std::FILE*>(handle), sizeNow, changedNow) || sizeNow != size ||
         changedNow != changed;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  const HANDLE file =
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(reinterpret_cast<std::FILE*>(handle))));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = static_cast<DWORD>(length < 0x40000000u ? length : 0x40000000u);
  DWORD got = 0;
  if (ReadFile(file, bytes, want, &got, &at)) return static_cast<long long>(got);
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

// A view would spare the copy here too, but a file shortened under it raises an exception that
// each reading thread would have to catch: ReadFile it is.
FileView::FileView(const File&, std::uint64_t, std::size_t) {}
FileView::~FileView() = default;
bool FileView::Faulted() const { return false; }

}  // namespace vestral::platform
