// file_system.h - the file-system services of a run, with Windows semantics on every platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace vestral::platform {

// Room for a text field (260 characters and the NUL) and for a joined path (263 and the NUL).
constexpr std::size_t kTextSize = 261;
constexpr std::size_t kPathSize = 264;

struct DirEntry {
  char name[kTextSize];  // the entry's own name, without any directory part
  bool isDirectory;      // "." and ".." come as directories
  bool isRegular;        // a regular file itself, not a link to one; false when not known
};

// One enumeration of a directory by pattern, in the platform's order: "." and ".." first, then
// the names compared byte by byte with 'a'-'z' folded to upper case.
class DirScan {
 public:
  DirScan();
  ~DirScan();
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;

  // Starts the enumeration of `pattern`: a directory part (empty, or ending in '\' or '/')
  // followed by "*.*", which matches every entry, or by a name in which '*' matches any run of
  // characters and '?' one character, 'A'-'Z' matching regardless of case. False when the
  // directory cannot be read or nothing matches; then Next delivers nothing.
  bool Open(const char* pattern);
  // Delivers the next entry, the first one included; false after the last.
  bool Next(DirEntry& entry);
  // Delivers the entries again from the first, where the platform holds them all once Open has
  // read them; false, changing nothing, where it reads them as Next goes (Windows).
  bool Rewind();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Opens an existing file for binary reading ("rb") without denying others access. When no entry
// of exactly that name exists, the first entry whose name equals it with 'A'-'Z' folded is
// opened. A directory cannot be opened. nullptr when the file cannot be opened.
std::FILE* OpenForReading(const char* path);

// Opens a file for binary writing ("wb"), truncating it. nullptr on failure.
std::FILE* OpenForWriting(const char* path);

// Creates a new, empty file whose name begins "tmp" in `directory` (empty or ending in a
// separator) and puts its path, the directory followed by the new name, in `path`. False when no
// file was made.
bool MakeTempFile(const char* directory, char (&path)[kPathSize]);

// Deletes a file. False when it was not deleted.
bool RemoveFile(const char* path);

// Renames `from` to `to`; fails, and changes nothing, when something already exists at `to`.
bool RenameNoReplace(const char* from, const char* to);

// Puts `from` in the place of `to` in one atomic step: `to` is at every instant either its old
// content or the whole of `from`. Works also when `to` does not exist. A read-only `to` is
// refused, as Windows refuses to delete it.
bool ReplaceAtomically(const char* from, const char* to);

// Writes the stream's buffer out and has the system put the file's content on disk.
bool FlushToDisk(std::FILE* file);

}  // namespace vestral::platform
