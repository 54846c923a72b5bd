// temp_file_win32.cpp - the new list's file from the Win32 calls:
// - Create first deletes, in the folder, every file under the tool's temporary name: a live run
//   keeps its own open without delete sharing, so that deleting it fails (a sharing violation),
//   and what can be deleted is a killed run's. Then it makes "tmpvestral-" + 8 hex digits + ".tmp"
//   itself with CREATE_NEW (another name on a collision), without following a reparse point
//   (FILE_FLAG_OPEN_REPARSE_POINT), with DELETE access and without delete sharing; a duplicate of
//   that handle stays open until the rename or the removal, after the stream is closed.
// - Create refuses a folder where the temporary file's path would pass MAX_PATH.
// - Replace renames through that handle, since nobody else may open the file with DELETE access
//   (RenameByHandle: an existing target is replaced only where a list was read), after refusing
//   a read-only target, as Windows refuses one and Wine does not. A target that another program
//   holds is waited for a moment (BusyWait).
// - Remove marks the file for deletion through the handle (FileDispositionInfo) and closes it.
// - While the file is armed, a console control handler marks it for deletion the same way for
//   every event (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown), and lets the system
//   end the process as it would have: the file goes with its last handle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "platform/folder.h"
#include "platform/temp_file.h"
#include "platform/win32_busy.h"
#include "platform/win32_paths.h"

namespace vestral::platform {
namespace {

// What the handler needs; the lock keeps it from marking the file while a rename or a removal
// of the main thread is under way. One file is armed at a time.
SRWLOCK pendingLock = SRWLOCK_INIT;
HANDLE pendingHandle = INVALID_HANDLE_VALUE;
bool pendingArmed = false;

// FILE_DISPOSITION_INFO under a name that windows.h does not turn into DeleteFileA.
struct DispositionInfo {
  BOOLEAN deleteFile;
};

// Marks the file of `handle` for deletion: it goes once its last handle is closed.
bool MarkForDeletion(HANDLE handle) {
  DispositionInfo info{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

BOOL WINAPI RemovePendingOnInterrupt(DWORD /*event*/) {
  AcquireSRWLockExclusive(&pendingLock);
  if (pendingArmed) MarkForDeletion(pendingHandle);
  pendingArmed = false;
  ReleaseSRWLockExclusive(&pendingLock);
  return FALSE;  // the next handler, the system's own, ends the process
}

// The handler stays installed once it is: it does nothing while no file is armed, and taking it
// away could wait for the system's handler thread while that waits for the lock.
void ArmInterrupts(HANDLE handle) {
  static const bool installed = SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE) != 0;
  static_cast<void>(installed);
  AcquireSRWLockExclusive(&pendingLock);
  pendingHandle = handle;
  pendingArmed = true;
  ReleaseSRWLockExclusive(&pendingLock);
}

// With the lock held.
void DisarmInterrupts() { pendingArmed = false; }

// Disarms the file of `handle`, marked for deletion first where `remove` says so (false when that
// failed), and closes the handle.
bool LetGo(HANDLE& handle, bool remove) {
  AcquireSRWLockExclusive(&pendingLock);
  const bool removed = !remove || MarkForDeletion(handle);
  DisarmInterrupts();
  ReleaseSRWLockExclusive(&pendingLock);
  CloseHandle(handle);
  handle = nullptr;
  return removed;
}

void RemoveLeftovers(const Folder& folder) {
  DirScan scan;
  if (!scan.Open(folder, "tmpvestral-*.tmp")) return;
  DirEntry entry;
  while (scan.Next(entry)) {
    char leftover[kPathSize];
    if (!entry.isDirectory && IsTempFileName(entry.name) &&
        JoinPath(leftover, folder.Path(), entry.name)) {
      DeleteFileA(leftover);
    }
  }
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

// Renames the finished file of `file` to `to`, replacing a file there only where `replace` says
// so: with POSIX semantics where the system offers them (Windows 10 1607 and later, on NTFS: the
// name is the new file's at once even where other programs have the old one open with delete
// sharing, and they go on reading the old one), else with FileRenameInfo (Wine 8 answers
// ERROR_INVALID_PARAMETER to the first). The old list is whole under its name until either
// succeeds; the error is then the last one.
bool RenameByHandle(HANDLE file, const char* to, bool replace) {
  RenameInfoEx rename{};
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, to, -1, rename.fileName, kPathSize);
  if (length <= 1) return false;
  rename.fileNameLength = static_cast<DWORD>((length - 1) * sizeof(wchar_t));
  rename.flags = kRenamePosixSemantics | (replace ? kRenameReplaceIfExists : 0);
  bool renamed = SetFileInformationByHandle(file, kFileRenameInfoEx, &rename, sizeof rename) != 0;
  if (!renamed) {
    // FILE_RENAME_INFO: ReplaceIfExists in the first byte, where the flags were.
    rename.flags = replace ? 1 : 0;
    renamed = SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename) != 0;
  }
  // As MOVEFILE_WRITE_THROUGH: the new name is on disk before the run reports success.
  if (renamed) FlushFileBuffers(file);
  return renamed;
}

}  // namespace

// The new list's file as Windows makes it: a handle of its own with delete access, until the end.
struct TempFile::Impl {
  FileIdentity heldFolder;  // of the held folder that Create was given, where it was
  HANDLE handle = nullptr;  // a duplicate of the stream's handle, with DELETE access, until the end
  char folderPath[kPathSize] = "";  // of the folder that the file was made in, as Create was given
};

TempFile::TempFile() : impl(std::make_unique<Impl>()) {}

TempFile::~TempFile() {
  if (stream != nullptr) std::fclose(stream);
  Keep();
}

bool TempFileFits(const char* folder) {
  const char* shown = folder[0] == '\0' ? ".\\" : folder;
  return std::strlen(shown) + kTempNameLength < MAX_PATH;
}

bool TempFile::Create(const Folder& folder, bool sweepLeftovers) {
  path[0] = '\0';
  if (folder.Handle() != -1) {
    impl->heldFolder = win32::IdentityOfHandle(reinterpret_cast<HANDLE>(folder.Handle()));
  }
  const char* directoryPath = folder.Path();
  if (!folder.Fits() || !TempFileFits(directoryPath)) return false;
  CopyText(impl->folderPath, directoryPath);
  if (sweepLeftovers) RemoveLeftovers(folder);
  const DWORD seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^
                     static_cast<DWORD>(GetTickCount64() >> 32) * 40503u;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[kTempNameLength + 1];
    NextTempName(seed, name);
    if (!JoinPath(path, directoryPath, name)) break;
    // Without FILE_SHARE_DELETE: no cleaner can delete it while this process lives.
    const HANDLE made =
        CreateFileA(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    HANDLE kept = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), made, GetCurrentProcess(), &kept, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
      MarkForDeletion(made);
      CloseHandle(made);
      break;
    }
    impl->handle = kept;
    ArmInterrupts(kept);
    armed = true;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(made), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(made);
    } else {
      stream = _fdopen(fd, "wb");
      if (stream != nullptr) return true;
      _close(fd);
    }
    Remove();
    break;
  }
  path[0] = '\0';
  return false;
}

bool TempFile::TargetExists(const char* name) const {
  char target[kPathSize];
  return JoinPath(target, impl->folderPath, name) &&
         GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES;
}

bool TempFile::TakeAccess(const FileAccess& access) {
  if (stream == nullptr) return false;
  if (!access.known || access.bits == 0) return true;
  FILE_BASIC_INFO info;
  const HANDLE file = win32::HandleOf(stream);
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info) == 0) return false;
  info.FileAttributes = (info.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | access.bits;
  return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
}

bool TempFile::Replace(const char* name, const FileIdentity& held) {
  char target[kPathSize];
  if (!armed || !JoinPath(target, impl->folderPath, name)) return false;
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The file was made by its path; where that path no longer leads to the folder that was held
  // (a file system that let it be renamed all the same), this list is not that folder's.
  if (impl->heldFolder.known &&
      !win32::SameEntry(win32::IdentityOfDirectory(impl->folderPath), impl->heldFolder)) {
    SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  // A list that another program has open (a web server serving it, a backup agent) is waited
  // for; the lock is held for one attempt at a time, so that an interrupt meanwhile is not.
  win32::BusyWait wait;
  for (;;) {
    // Another program's list saved under the name since it was read is never overwritten, also
    // when it was saved while this run waited; where none was read, the rename refuses one that
    // appeared since. Neither written nor resized since is the same file.
    if (held.known && !SameFile(win32::IdentityOfEntry(target), held)) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    AcquireSRWLockExclusive(&pendingLock);
    // The handler may have marked the file for deletion already; then there is nothing to rename.
    const bool there = pendingArmed;
    const bool moved = there && RenameByHandle(impl->handle, target, held.known);
    const DWORD error = GetLastError();
    if (moved) {
      DisarmInterrupts();
      armed = false;
    }
    ReleaseSRWLockExclusive(&pendingLock);
    if (moved) {
      replaced = true;
      CloseHandle(impl->handle);
      impl->handle = nullptr;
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
  armed = false;
  // Gone once its last handle is: the stream's too, where it is still open.
  return LetGo(impl->handle, true);
}

void TempFile::Keep() {
  if (!armed) return;
  armed = false;
  // Once the stream is closed too, the next run may delete it.
  LetGo(impl->handle, false);
}

}  // namespace vestral::platform
