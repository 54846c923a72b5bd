// file_system_win32.cpp - the file-system services from the Win32 calls, with these behaviours:
// - DirScan: FindFirstFileA/FindNextFileA/FindClose in the order the file system gives ("." and
//   ".." first, then NTFS's order). Windows also matches a pattern against the 8.3 short name
//   that it makes for a long name ("*.tmp" finds "x.tmpl"), so every entry's own name is checked
//   again with WildcardMatch: a pattern finds the same files as on POSIX. Open fails when the
//   directory cannot be read or nothing matches; the handle is closed after the last entry.
// - OpenForReading: _fsopen "rb" with _SH_DENYNO; Windows itself finds a name regardless of case.
//   A directory is never opened for reading.
// - MakeTempFile: GetTempFileNameA with the prefix "tmp" (the current directory as ".\", which
//   Wine needs); the path returned is the directory as given followed by the new name.
// - RemoveFile: DeleteFileA. RenameNoReplace: MoveFileA, which never replaces a file.
// - ReplaceAtomically: MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH after
//   refusing a read-only target, as Windows refuses one and Wine does not.
// - FlushToDisk: fflush + _commit.
// - A path that does not fit kPathSize fails the call; it is never cut.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/wildcard.h"

namespace vestral::platform {
namespace {

bool Fits(const char* path) { return std::strlen(path) < kPathSize; }

// Where the name part of a path or pattern begins: after the last '\', '/' or drive colon.
const char* NamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

}  // namespace

struct DirScan::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA data;  // the entry that Next delivers next, while `pending`
  bool pending = false;
  char namePattern[kPathSize];

  ~Impl() { Close(); }

  void Close() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  // Moves `data` to the next entry whose own name matches, from `data` itself when `current`.
  void Advance(bool current) {
    for (;;) {
      if (current && WildcardMatch(namePattern, data.cFileName)) {
        pending = true;
        return;
      }
      current = true;
      if (!FindNextFileA(handle, &data)) break;
    }
    pending = false;
    Close();
  }
};

DirScan::DirScan() = default;
DirScan::~DirScan() = default;

bool DirScan::Open(const char* pattern) {
  impl.reset();
  if (!Fits(pattern)) return false;
  std::unique_ptr<Impl> scan(new (std::nothrow) Impl);
  if (scan == nullptr) return false;
  CopyText(scan->namePattern, NamePart(pattern));
  scan->handle = FindFirstFileA(pattern, &scan->data);
  if (scan->handle == INVALID_HANDLE_VALUE) return false;
  scan->Advance(true);
  if (!scan->pending) return false;
  impl = std::move(scan);
  return true;
}

// FindNextFileA goes one way only.
bool DirScan::Rewind() { return false; }

bool DirScan::Next(DirEntry& entry) {
  if (impl == nullptr || !impl->pending) return false;
  // cFileName holds at most MAX_PATH characters, which DirEntry::name has room for.
  CopyText(entry.name, impl->data.cFileName);
  entry.isDirectory = (impl->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.isRegular =
      (impl->data.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
  impl->Advance(false);
  return true;
}

std::FILE* OpenForReading(const char* path) {
  if (!Fits(path)) return nullptr;
  std::FILE* file = _fsopen(path, "rb", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFDIR) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

std::FILE* OpenForWriting(const char* path) {
  if (!Fits(path)) return nullptr;
  return _fsopen(path, "wb", _SH_DENYNO);
}

bool MakeTempFile(const char* directory, char (&path)[kPathSize]) {
  path[0] = '\0';
  if (!Fits(directory)) return false;
  char made[MAX_PATH];
  if (GetTempFileNameA(directory[0] == '\0' ? ".\\" : directory, "tmp", 0, made) == 0) {
    return false;
  }
  if (!JoinPath(path, directory, NamePart(made))) {
    DeleteFileA(made);
    return false;
  }
  return true;
}

bool RemoveFile(const char* path) { return Fits(path) && DeleteFileA(path) != 0; }

bool RenameNoReplace(const char* from, const char* to) {
  return Fits(from) && Fits(to) && MoveFileA(from, to) != 0;
}

bool ReplaceAtomically(const char* from, const char* to) {
  if (!Fits(from) || !Fits(to)) return false;
  const DWORD attributes = GetFileAttributesA(to);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return _commit(_fileno(file)) == 0;
}

}  // namespace vestral::platform
