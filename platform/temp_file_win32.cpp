// temp_file_win32.cpp - the new list's file from the Win32 calls:
// - Create: GetTempFileNameA with the prefix "tmp" (the current directory as ".\", which Wine
//   needs) makes the file; it is opened again without following a reparse point put in its
//   place (FILE_FLAG_OPEN_REPARSE_POINT), and refused unless it is still the empty file with one
//   name that was made. The path is the directory as given followed by the new name.
// - Create refuses a folder longer than GetTempFileNameA takes (MAX_PATH - 14 characters).
// - Replace: a rename with POSIX semantics (SetFileInformationByHandle, FileRenameInfoEx), which
//   works where other programs have the old list open with delete sharing, and where the system
//   does not offer it, MoveFileExA with MOVEFILE_WRITE_THROUGH (and MOVEFILE_REPLACE_EXISTING
//   where a list was read); after refusing a read-only target, as Windows refuses one and Wine
//   does not. A target that another
//   program holds is waited for a moment (BusyWait).
// - While the file is armed, a console control handler (Ctrl+C, Ctrl+Break, the console closed)
//   deletes it and lets the system end the process as it would have; the file is opened with
//   FILE_SHARE_DELETE so that deleting it while it is open succeeds.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/file.h"
#include "platform/temp_file.h"
#include "platform/win32_busy.h"
#include "platform/win32_paths.h"

namespace vestral::platform {
namespace {

using win32::NamePart;

constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// What the handler needs; the lock keeps it from deleting the file while a rename or a removal
// of the main thread is under way. One file is armed at a time.
SRWLOCK pendingLock = SRWLOCK_INIT;
char pendingPath[kPathSize];
bool pendingArmed = false;

BOOL WINAPI RemovePendingOnInterrupt(DWORD /*event*/) {
  AcquireSRWLockExclusive(&pendingLock);
  if (pendingArmed) DeleteFileA(pendingPath);
  pendingArmed = false;
  ReleaseSRWLockExclusive(&pendingLock);
  return FALSE;  // the next handler, the system's own, ends the process
}

// The handler stays installed once it is: it does nothing while no file is armed, and taking it
// away could wait for the system's handler thread while that waits for the lock.
void ArmInterrupts(const char* path) {
  static const bool installed = SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE) != 0;
  static_cast<void>(installed);
  AcquireSRWLockExclusive(&pendingLock);
  CopyText(pendingPath, path);
  pendingArmed = true;
  ReleaseSRWLockExclusive(&pendingLock);
}

// With the lock held.
void DisarmInterrupts() { pendingArmed = false; }

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// Opens the file that GetTempFileNameA made for writing, unless something else stands there now.
HANDLE OpenMadeFile(const char* path) {
  const HANDLE handle = CreateFileA(
      path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info;
  const bool made =
      GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
      info.nNumberOfLinks == 1 && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
  if (made) return handle;
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

// FILE_RENAME_INFO as FileRenameInfoEx takes it (Windows 10 1607), with flags where
// ReplaceIfExists was; MinGW's headers give it only for a _WIN32_WINNT that names that release.
struct RenameInfoEx {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  wchar_t fileName[kPathSize];
};
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the finished file `from` over `to` in the same directory with POSIX semantics: the
// name is the new file's at once even where other programs have the old one open with delete
// sharing, and they go on reading the old one. Windows 10 1607 and later offer it on NTFS; false
// elsewhere (older systems, other file systems, Wine 8, which answers ERROR_INVALID_PARAMETER).
bool RenameWithPosixSemantics(const char* from, const char* to, bool replace) {
  const char* name = NamePart(to);
  const std::size_t folder = static_cast<std::size_t>(name - to);
  if (folder != static_cast<std::size_t>(NamePart(from) - from) ||
      std::strncmp(from, to, folder) != 0) {
    return false;  // another folder: the rename below says what becomes of it
  }
  // The new name alone: a rename within the file's own folder.
  RenameInfoEx rename{};
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, rename.fileName, kPathSize);
  if (length <= 1) return false;
  rename.flags = kRenamePosixSemantics | (replace ? kRenameReplaceIfExists : 0);
  rename.fileNameLength = static_cast<DWORD>((length - 1) * sizeof(wchar_t));
  // The file itself, not a reparse point that may have been put in its place, as MoveFileExA.
  const HANDLE file = CreateFileA(from, DELETE | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool renamed =
      SetFileInformationByHandle(file, kFileRenameInfoEx, &rename, sizeof rename) != 0;
  // As MOVEFILE_WRITE_THROUGH: the new name is on disk before the run reports success.
  if (renamed) FlushFileBuffers(file);
  CloseHandle(file);
  return renamed;
}

// Puts the finished file `from` in the place of `to`, replacing a file there only where
// `replace` says so: with POSIX semantics where the system offers them, else with MoveFileExA,
// whose error is then the last one. The old list is whole under its name until either succeeds.
bool PutInPlace(const char* from, const char* to, bool replace) {
  return RenameWithPosixSemantics(from, to, replace) ||
         MoveFileExA(from, to,
                     (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

FileAccess AccessOf(std::FILE* file) {
  FileAccess access;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(HandleOf(file), &info) == 0) return access;
  access.known = true;
  access.bits = info.dwFileAttributes & kCarriedAttributes;
  return access;
}

namespace {

FileIdentity IdentityOfHandle(HANDLE file) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == 0) return identity;
  identity.known = true;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.written = static_cast<long long>(
      (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return identity;
}

// Whether `path` still holds the file that `held` tells: the same file, neither written nor
// resized since.
bool StillTheFile(const char* path, const FileIdentity& held) {
  const HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const FileIdentity now = IdentityOfHandle(file);
  CloseHandle(file);
  return SameFile(now, held);
}

}  // namespace

FileIdentity IdentityOf(std::FILE* file) { return IdentityOfHandle(HandleOf(file)); }

TempFile::~TempFile() {
  if (stream != nullptr) std::fclose(stream);
  Keep();
}

bool TempFile::Create(const char* directoryPath) {
  path[0] = '\0';
  if (std::strlen(directoryPath) >= kPathSize) return false;
  // GetTempFileNameA takes a folder of at most MAX_PATH - 14 characters: a longer one makes a file
  // whose name is cut and garbled, which later runs find and cannot list.
  const char* folder = directoryPath[0] == '\0' ? ".\\" : directoryPath;
  if (std::strlen(folder) > MAX_PATH - 14) return false;
  char made[MAX_PATH];
  if (GetTempFileNameA(folder, "tmp", 0, made) == 0) return false;
  if (!JoinPath(path, directoryPath, NamePart(made))) {
    DeleteFileA(made);
    return false;
  }
  const HANDLE handle = OpenMadeFile(path);
  if (handle == INVALID_HANDLE_VALUE) {
    // Whatever stands under the name now is not the file that was made: it stays.
    path[0] = '\0';
    return false;
  }
  ArmInterrupts(path);
  armed = true;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
  } else {
    stream = _fdopen(fd, "wb");
    if (stream != nullptr) return true;
    _close(fd);
  }
  Remove();
  path[0] = '\0';
  return false;
}

bool TempFile::Create(const FileDirectory& folder) {
  win32::Identity identity;
  heldFolder = folder.Handle() != -1 &&
               win32::IdentityOfHandle(reinterpret_cast<HANDLE>(folder.Handle()), identity);
  heldVolume = identity.volume;
  heldIndex = identity.index;
  return folder.Fits() && Create(folder.Path());
}

bool TempFile::TargetExists(const char* target) const { return EntryExists(target); }

void TempFile::TakeAccess(const FileAccess& access) {
  if (!access.known || access.bits == 0 || stream == nullptr) return;
  FILE_BASIC_INFO info;
  const HANDLE handle = HandleOf(stream);
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) == 0) return;
  info.FileAttributes = (info.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | access.bits;
  SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
}

bool TempFile::Replace(const char* target, const FileIdentity& held) {
  if (!armed || std::strlen(target) >= kPathSize) return false;
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The file was made by its path; where that path no longer leads to the folder that was held
  // (a file system that let it be renamed all the same), this list is not that folder's.
  if (heldFolder) {
    char folderPath[kPathSize];
    CopyText(folderPath, path);
    folderPath[NamePart(folderPath) - folderPath] = '\0';
    win32::Identity now;
    if (!win32::IdentityOfDirectory(folderPath, now) || now.volume != heldVolume ||
        now.index != heldIndex) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
  }
  // A list that another program has open (a web server serving it, a backup agent) is waited
  // for; the lock is held for one attempt at a time, so that an interrupt meanwhile is not.
  win32::BusyWait wait;
  for (;;) {
    // Another program's list saved under the name since it was read is never overwritten, also
    // when it was saved while this run waited; where none was read, the rename refuses one that
    // appeared since.
    if (held.known && !StillTheFile(target, held)) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    AcquireSRWLockExclusive(&pendingLock);
    // The handler may have deleted the file already; then there is nothing to rename.
    const bool there = pendingArmed;
    const bool moved = there && PutInPlace(path, target, held.known);
    const DWORD error = GetLastError();
    if (moved) {
      DisarmInterrupts();
      armed = false;
    }
    ReleaseSRWLockExclusive(&pendingLock);
    if (moved) {
      replaced = true;
      return true;
    }
    if (!there || !wait.Again(error, target)) {
      SetLastError(error);
      return false;
    }
  }
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
bool TempFile::SyncFolder() { return replaced; }

bool TempFile::Remove() {
  if (!armed) return false;
  AcquireSRWLockExclusive(&pendingLock);
  const bool removed = DeleteFileA(path) != 0;
  DisarmInterrupts();
  armed = false;
  ReleaseSRWLockExclusive(&pendingLock);
  return removed;
}

void TempFile::Keep() {
  if (!armed) return;
  AcquireSRWLockExclusive(&pendingLock);
  DisarmInterrupts();
  armed = false;
  ReleaseSRWLockExclusive(&pendingLock);
}

}  // namespace vestral::platform
