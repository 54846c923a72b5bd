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

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "platform/file.h"
#include "platform/win32_busy.h"
#include "platform/win32_paths.h"

namespace vestral::platform {
namespace {

// A FILETIME (100 ns units since 1601) in nanoseconds since 1970.
std::int64_t UnixNanoseconds(std::int64_t fileTime) {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  return (fileTime - kFrom1601To1970) * 100;
}

// The file's size and change time, from its handle. FAT keeps no change time, only a write time
// of 2 s units: the later of the two is the change time.
bool StampOf(std::FILE* stream, std::uint64_t& size, std::int64_t& changed) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  FILE_BASIC_INFO basic;
  LARGE_INTEGER length;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileSizeEx(file, &length) == 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  changed = UnixNanoseconds(std::max(basic.ChangeTime.QuadPart, basic.LastWriteTime.QuadPart));
  return true;
}

}  // namespace

void Folder::Release() {
  if (turn != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(turn));
    CloseHandle(reinterpret_cast<HANDLE>(turn));
  }
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
  turn = -1;
  handle = -1;
}

bool Folder::Open(const char* directory) {
  Release();
  fits = CopyText(path, directory);
  if (!fits) {
    path[0] = '\0';
    return false;
  }
  // Held without FILE_SHARE_DELETE: while the run holds it, no other program can rename the
  // folder or delete it, so its path names the folder that was read until the list is in place.
  const char* name = path[0] == '\0' ? "." : path;
  const HANDLE folder =
      CreateFileA(name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(folder);
    return false;
  }
  handle = reinterpret_cast<std::intptr_t>(folder);
  return true;
}

bool Folder::TakeTurn(TurnWatcher* watcher) {
  if (handle == -1 || turn != -1) return false;
  const FileIdentity identity = win32::IdentityOfHandle(reinterpret_cast<HANDLE>(handle));
  if (!identity.known) return false;
  // One name per folder, whatever path reaches it; global, so that runs of every session meet.
  char name[64];
  std::snprintf(name, sizeof name, "vestral-%08llx-%016llx", identity.volume, identity.index);
  char global[80];
  std::snprintf(global, sizeof global, "Global\\%s", name);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, global);
  if (mutex == nullptr) mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) return false;
  // A run that ended without releasing it (killed) leaves it abandoned: the turn passes on. The
  // watcher hears only of a wait that a person notices.
  DWORD waited = WaitForSingleObject(mutex, 500);
  if (waited == WAIT_TIMEOUT) {
    if (watcher != nullptr) watcher->Waiting();
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return false;
  }
  turn = reinterpret_cast<std::intptr_t>(mutex);
  return true;
}

bool Folder::LeadsHere(const char* directoryPath) const {
  return win32::SameEntry(win32::IdentityOfHandle(reinterpret_cast<HANDLE>(handle)),
                          win32::IdentityOfDirectory(directoryPath));
}

Folder::~Folder() { Release(); }

std::FILE* OpenForReading(const Folder& folder, const char* name, OpenFailure* failure,
                          char (*opened)[kTextSize], int* error) {
  if (failure != nullptr) *failure = OpenFailure::kAbsent;
  if (error != nullptr) *error = 0;
  char joined[kPathSize];
  if (!folder.Fits() || !JoinPath(joined, folder.Path(), name)) return nullptr;
  // Windows finds the name in any letter case itself.
  std::FILE* file = win32::OpenPathForReading(joined, failure, error);
  if (file != nullptr && opened != nullptr) CopyText(*opened, name);
  return file;
}

bool SizeOf(const Folder& folder, const char* name, std::uint64_t& size) {
  char joined[kPathSize];
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!folder.Fits() || !JoinPath(joined, folder.Path(), name) ||
      GetFileAttributesExA(joined, GetFileExInfoStandard, &data) == 0 ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void File::Close() {
  if (handle != -1) std::fclose(reinterpret_cast<std::FILE*>(handle));
  handle = -1;
  size = 0;
}

std::int64_t FileClockNow() {
  // The system time as the file systems stamp files with it.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return UnixNanoseconds(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
}

bool File::Open(const Folder& directory, const char* name, OpenFailure& failure) {
  Close();
  failure = OpenFailure::kAbsent;
  openError = 0;
  char joined[kPathSize];
  if (!directory.fits || !JoinPath(joined, directory.path, name)) return false;
  std::FILE* stream = win32::OpenPathForReading(joined, &failure, &openError);
  if (stream == nullptr) return false;
  if (!StampOf(stream, size, changed)) {
    openError = static_cast<int>(GetLastError());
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

bool File::SameFileAs(const File& other) const {
  if (handle == -1 || other.handle == -1 || size != other.size || changed != other.changed) {
    return false;
  }
  const auto identity = [](std::intptr_t stream) {
    return win32::IdentityOfHandle(
        reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(reinterpret_cast<std::FILE*>(stream)))));
  };
  const FileIdentity mine = identity(handle);
  const FileIdentity theirs = identity(other.handle);
  return mine.known && theirs.known && mine.volume == theirs.volume && mine.index == theirs.index;
}

// Windows keeps one table of handles per process: whether it is contended as Linux's table of
// descriptors is, is not measured, so threads share it as they always have.
bool TakeOwnFileTable() { return false; }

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
