// folder_win32.cpp - folders, their files and scans from the Win32 calls, with these behaviours:
// - A Folder is held open without delete sharing, so that no other program renames or deletes it
//   while the run holds it; its files are reached by its path and their names joined.
// - DirScan: FindFirstFileExW/FindNextFileW/FindClose in the order the file system gives ("." and
//   ".." first, then NTFS's order), asking for the basic data only (no 8.3 short name, which
//   nothing reads) in large batches, as Windows documents it to be fastest. The wide calls give
//   each name as it is; it is converted to the ANSI code page strictly, without "best fit" (which
//   could spell another file's name: FindFirstFileExA converts so, and cannot tell such a name
//   apart), and a name with a character that has no counterpart there comes marked as not exact.
//   Windows also matches a pattern against the 8.3 short name that it makes for a long name
//   ("*.tmp" finds "x.tmpl"), so every entry's own name is checked again with WildcardMatch: a
//   pattern finds the same files as on POSIX. Open fails when the directory cannot be read or
//   nothing matches; the handle is closed after the last entry.
// - OpenForReading and File::Open: _fsopen "rbS" with _SH_DENYNO (the 'S' asks for
//   FILE_FLAG_SEQUENTIAL_SCAN: every file the run reads, it reads from start to end); Windows
//   itself finds a name regardless of case. Only disk files are read: a directory is never
//   opened, and a device (CON, NUL, COM1, CONIN$) is closed again at once. A name that cannot be
//   opened but whose attributes can be read is there (locked by another process, say), not
//   absent. A file that another program holds without sharing it is waited for a moment
//   (BusyWait) before it counts as one that cannot be opened.
// - ReadAt gives ReadFile the offset (OVERLAPPED), so that several threads may read one file at
//   once; the stream's own buffer and position are never used. A range locked by another program
//   is waited for a moment (BusyWait).
// - FlushToDisk: fflush + _commit.
// - A path that does not fit kPathSize fails the call; it is never cut.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/text.h"
#include "platform/folder.h"
#include "platform/wildcard.h"
#include "platform/win32_busy.h"
#include "platform/win32_paths.h"

namespace vestral::platform {
namespace {

// Where the name part of a path or pattern begins: after its folder part (FolderPartLength), and
// after a drive's colon that no separator follows ("C:name").
inline const char* NamePart(const char* path) {
  const char* name = path + FolderPartLength(path);
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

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

// A FILETIME (100 ns units since 1601) in nanoseconds since 1970.
std::int64_t UnixNanoseconds(std::int64_t fileTime) {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  return (fileTime - kFrom1601To1970) * 100;
}

// The file's size and change time, from its handle. FAT keeps no change time, only a write time
// of 2 s units: the later of the two is the change time.
bool StampOf(std::FILE* stream, std::uint64_t& size, std::int64_t& changed) {
  const HANDLE file = win32::HandleOf(stream);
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

  // Moves `data` to the next entry whose own name matches: `data` itself first where `current`.
  void Advance(bool current) {
    for (; current || FindNextFileW(handle, &data); current = false) {
      exact = ToAnsiExactly(data.cFileName, name);
      if (WildcardMatch(namePattern, name)) {
        pending = true;
        return;
      }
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
  scan->handle = FindFirstFileExW(widePattern, FindExInfoBasic, &scan->data, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (scan->handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    if (error == ERROR_FILE_NOT_FOUND) error = 0;  // nothing matched
    return false;
  }
  scan->Advance(true);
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
  impl->Advance(false);
  return true;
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

FileIdentity IdentityOf(std::FILE* file) { return win32::IdentityOfHandle(win32::HandleOf(file)); }

FileAccess AccessOf(std::FILE* file) {
  FileAccess access;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(win32::HandleOf(file), &info) == 0) return access;
  access.known = true;
  access.bits = info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return access;
}

FileIdentity win32::IdentityOfEntry(const char* path) {
  if (std::strlen(path) >= kPathSize) return FileIdentity{};
  // Backup semantics open a folder too; for a file they change nothing.
  const HANDLE handle = CreateFileA(path[0] == '\0' ? "." : path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
  const FileIdentity identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

FileIdentity win32::IdentityOfDirectory(const char* path) {
  const DWORD attributes = GetFileAttributesA(path[0] == '\0' ? "." : path);
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return directory ? IdentityOfEntry(path) : FileIdentity{};
}

void Folder::Release() {
  if (turn != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(turn));
    CloseHandle(reinterpret_cast<HANDLE>(turn));
  }
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
  turn = -1;
  handle = -1;
}

bool Folder::Hold() {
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

std::FILE* OpenForReading(const Folder& folder, const char* name, OpenFailure* failure,
                          char (*opened)[kTextSize], int* error) {
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  why = OpenFailure::kAbsent;
  if (error != nullptr) *error = 0;
  // By the joined path: Windows finds the name in any letter case itself.
  char path[kPathSize];
  if (!folder.Fits() || !JoinPath(path, folder.Path(), name)) return nullptr;
  std::FILE* file = nullptr;
  win32::BusyWait wait;
  do {
    file = _fsopen(path, "rbS", _SH_DENYNO);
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
  if (GetFileType(win32::HandleOf(file)) != FILE_TYPE_DISK) {
    std::fclose(file);
    why = OpenFailure::kSpecial;
    return nullptr;
  }
  if (opened != nullptr) CopyText(*opened, name);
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
  std::FILE* stream = OpenForReading(directory, name, &failure, nullptr, &openError);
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

bool File::SameFileAs(const File& other) const {
  if (handle == -1 || other.handle == -1 || size != other.size || changed != other.changed) {
    return false;
  }
  return win32::SameEntry(IdentityOf(reinterpret_cast<std::FILE*>(handle)),
                          IdentityOf(reinterpret_cast<std::FILE*>(other.handle)));
}

// Windows keeps one table of handles per process: whether it is contended as Linux's table of
// descriptors is, is not measured, so threads share it as they always have.
bool TakeOwnFileTable() { return false; }

bool File::ChangedSinceOpen() const {
  std::uint64_t sizeNow = 0;
  std::int64_t changedNow = 0;
  return !StampOf(reinterpret_cast<std::FILE*>(handle), sizeNow, changedNow) || sizeNow != size ||
         changedNow != changed;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  const HANDLE file = win32::HandleOf(reinterpret_cast<std::FILE*>(handle));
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

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return _commit(_fileno(file)) == 0;
}

}  // namespace vestral::platform
