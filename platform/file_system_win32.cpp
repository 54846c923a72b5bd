// file_system_win32.cpp - the file-system services from the Win32 calls, with these behaviours:
// - DirScan: FindFirstFileW/FindNextFileW/FindClose in the order the file system gives ("." and
//   ".." first, then NTFS's order). The wide calls give each name as it is; it is converted to
//   the ANSI code page strictly, without "best fit" (which could spell another file's name), and
//   a name with a character that has no counterpart there comes marked as not exact. Windows
//   also matches a pattern against the 8.3 short name that it makes for a long name ("*.tmp"
//   finds "x.tmpl"), so every entry's own name is checked again with WildcardMatch: a pattern
//   finds the same files as on POSIX. Open fails when the directory cannot be read or nothing
//   matches; the handle is closed after the last entry.
// - OpenForReading: _fsopen "rb" with _SH_DENYNO; Windows itself finds a name regardless of case.
//   Only disk files are read: a directory is never opened, and a device (CON, NUL, COM1, CONIN$)
//   is closed again at once. A name that cannot be opened but whose attributes can be read is
//   there (locked by another process, say), not absent. A file that another program holds
//   without sharing it is waited for a moment (BusyWait) before it counts as one that cannot be
//   opened.
// - FlushToDisk: fflush + _commit.
// - A path that does not fit kPathSize fails the call; it is never cut.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/text.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/wildcard.h"
#include "platform/win32_busy.h"
#include "platform/win32_paths.h"

namespace vestral::platform {
namespace {

using win32::NamePart;

bool Fits(const char* path) { return std::strlen(path) < kPathSize; }

// The ANSI path as the wide calls take it. False when it has no wide form.
bool ToWide(const char* path, wchar_t (&wide)[kPathSize]) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, kPathSize) > 0;
}

// The wide name in the ANSI code page; false when a character of it has no exact counterpart
// there, and then `name` holds it with the code page's default character in that place.
bool ToAnsiExactly(const wchar_t* wide, char (&name)[kTextSize]) {
  const UINT codePage = GetACP();
  BOOL usedDefault = FALSE;
  // UTF-8 holds every character; it takes neither the flag nor the question.
  const bool utf8 = codePage == CP_UTF8;
  const int length =
      WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1,
                          name, kTextSize, nullptr, utf8 ? nullptr : &usedDefault);
  if (length <= 0) {
    CopyText(name, "?");
    return false;
  }
  return usedDefault == FALSE;
}

}  // namespace

struct DirScan::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data;  // the entry that Next delivers next, while `pending`
  char name[kTextSize];   // its name in the ANSI code page
  bool exact = false;     // ... which spells it exactly
  bool pending = false;
  char namePattern[kPathSize];

  ~Impl() { Close(); }

  void Close() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  enum class From { kThisEntry, kNextEntry };

  // Moves `data` to the next entry whose own name matches, from `data` itself or after it.
  void Advance(From from) {
    bool current = from == From::kThisEntry;
    for (;;) {
      if (current) {
        exact = ToAnsiExactly(data.cFileName, name);
        if (WildcardMatch(namePattern, name)) {
          pending = true;
          return;
        }
      }
      current = true;
      if (!FindNextFileW(handle, &data)) break;
    }
    pending = false;
    Close();
  }
};

DirScan::DirScan() = default;
DirScan::~DirScan() = default;

bool DirScan::Open(const Folder& folder, const char* namePattern) {
  impl.reset();
  error = 0;
  // Windows enumerates by the folder's path and the pattern joined.
  char pattern[kPathSize];
  if (!folder.Fits() || !JoinPath(pattern, folder.Path(), namePattern)) return false;
  auto scan = std::make_unique<Impl>();
  CopyText(scan->namePattern, NamePart(pattern));
  wchar_t widePattern[kPathSize];
  if (!ToWide(pattern, widePattern)) return false;
  scan->handle = FindFirstFileW(widePattern, &scan->data);
  if (scan->handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    if (error == ERROR_FILE_NOT_FOUND) error = 0;  // nothing matched
    return false;
  }
  scan->Advance(Impl::From::kThisEntry);
  if (!scan->pending) return false;
  impl = std::move(scan);
  return true;
}

bool DirScan::Next(DirEntry& entry) {
  if (impl == nullptr || !impl->pending) return false;
  CopyText(entry.name, impl->name);
  entry.isExact = impl->exact;
  entry.isDirectory = (impl->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.isSpecial = (impl->data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  impl->Advance(Impl::From::kNextEntry);
  return true;
}

std::FILE* win32::OpenPathForReading(const char* path, OpenFailure* failure, int* error) {
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  why = OpenFailure::kAbsent;
  if (error != nullptr) *error = 0;
  if (!Fits(path)) return nullptr;
  std::FILE* file = nullptr;
  win32::BusyWait wait;
  do {
    file = _fsopen(path, "rb", _SH_DENYNO);
  } while (file == nullptr && wait.Again(static_cast<DWORD>(_doserrno), path));
  if (file == nullptr) {
    // The C runtime keeps the system's own error number of the CreateFile that failed.
    if (error != nullptr) *error = static_cast<int>(_doserrno);
    // The C runtime's table of streams or descriptors is full: the file may well be there.
    if (errno == EMFILE) {
      why = OpenFailure::kNoDescriptor;
      return nullptr;
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      why = OpenFailure::kCannotOpen;
    }
    return nullptr;
  }
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFDIR) != 0) {
    std::fclose(file);
    return nullptr;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    why = OpenFailure::kSpecial;
    return nullptr;
  }
  return file;
}

bool IsNullDevice(const char* path) {
  // NUL is a name in every directory, also with an extension ("nul.txt"), in any letter case.
  const char* name = NamePart(path);
  const char* dot = std::strchr(name, '.');
  const std::size_t length =
      dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
  return length == 3 && FoldLower(name[0]) == 'n' && FoldLower(name[1]) == 'u' &&
         FoldLower(name[2]) == 'l';
}

FileIdentity win32::IdentityOfHandle(void* handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(static_cast<HANDLE>(handle), &info) == 0) return identity;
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

FileIdentity win32::IdentityOfDirectory(const char* path) {
  if (!Fits(path)) return FileIdentity{};
  const HANDLE handle = CreateFileA(path[0] == '\0' ? "." : path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
  const DWORD attributes = GetFileAttributesA(path[0] == '\0' ? "." : path);
  const FileIdentity identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return directory ? identity : FileIdentity{};
}

bool win32::EntryExists(const char* path) {
  return Fits(path) && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return _commit(_fileno(file)) == 0;
}

}  // namespace vestral::platform
