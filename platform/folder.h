// folder.h - a folder of the run, opened once from its path and held to the end: the one way to
// the files in it, which are opened, scanned, created, renamed and identified through it, with
// Windows semantics on every platform; and a file of it open for reading, with views of its
// content in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/text.h"

namespace vestral::platform {

// Told by Folder::TakeTurn when another run holds the turn for longer than a moment.
class TurnWatcher {
 public:
  // The turn has not come within about half a second; TakeTurn waits on for it.
  virtual void Waiting() = 0;

 protected:
  ~TurnWatcher() = default;
};

// A directory whose files are opened by name, held open: on POSIX every file, scan and new file
// of it is then found in the folder that was opened, whatever another program puts at its path
// meanwhile, and opening a file looks up its name alone instead of walking the whole path again;
// one that could not be opened fails each of them as its opening failed. Windows reaches each file
// by the folder's path and its name joined, and holds the folder against renames meanwhile. A file
// outside the run's directory (a list or configuration file elsewhere) is reached through a Folder
// of its own, made from the folder part of its path: no service of the layer takes a whole path.
class Folder {
 public:
  Folder() = default;  // holds nothing until Open
  ~Folder();           // closes the folder, and so ends this run's turn
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Holds `directory` (empty: the current directory, or ending in a separator, as JoinPath takes
  // it) instead of what it held. False when it is not held.
  bool Open(const char* directory);
  // Waits until no other run holds its turn on this folder, then holds the turn until the object
  // ends; the system drops it however the process ends, so no lock file can go stale: flock on
  // the held folder on POSIX, a named mutex made from the folder's volume and index on Windows.
  // False, without waiting, where the folder offers no such lock (not held, a file system
  // without locks); the run goes on then. `watcher`, when given, is told once the turn has not
  // come within about half a second.
  bool TakeTurn(TurnWatcher* watcher = nullptr);

  // True when the folder is held and `directoryPath` (empty, or ending in a separator) is it:
  // spelled as its path ('\\' and '/' alike), or leading to it now.
  bool Holds(const char* directoryPath) const;

  // The directory as given to Open.
  const char* Path() const { return path; }
  // The held folder for the platform layer: a descriptor on POSIX, a HANDLE on Windows; -1 when
  // none is held.
  std::intptr_t Handle() const { return handle; }
  bool Fits() const { return fits; }
  // Where Open held nothing: the system's error number of its opening (0 where the path did not
  // fit), which each service of the folder then fails with.
  int OpenError() const { return openError; }

 private:
  char path[kPathSize] = "";
  bool fits = false;          // the directory fits a path at all
  std::intptr_t handle = -1;  // the open directory, where the platform holds one
  std::intptr_t turn = -1;    // Windows: the mutex whose owner has the turn
  int openError = 0;
  void Release();  // closes the folder and ends the turn
  bool Hold();     // the system's part of Open: holds `path`, which fits
  // True when `directoryPath` leads to the held folder now, as the system tells.
  bool LeadsHere(const char* directoryPath) const;
};

struct DirEntry {
  char name[kTextSize];  // the entry's own name, without any directory part
  bool isDirectory;      // "." and ".." come as directories
  bool isSpecial;        // a FIFO, a device or a socket, links followed: no file of the directory
  // The name spells the entry exactly. Not so on Windows for a name with a character that the
  // ANSI code page lacks: `name` then has the code page's default character ('?') there, and
  // opens no file.
  bool isExact;
};

// One enumeration of a directory by pattern, in the platform's order: "." and ".." first, then
// the names compared byte by byte with 'a'-'z' folded to upper case.
class DirScan {
 public:
  DirScan();
  ~DirScan();
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;

  // Starts the enumeration of `namePattern` in `folder`: "*.*", which matches every entry, or a
  // name in which '*' matches any run of characters and '?' one character, 'A'-'Z' matching
  // regardless of case. False when the folder cannot be read or nothing matches; then Next
  // delivers nothing, and Error tells the system's error number where a system call failed (0
  // where none did, or nothing matched).
  bool Open(const Folder& folder, const char* namePattern);
  // Delivers the next entry, the first one included; false after the last.
  bool Next(DirEntry& entry);
  int Error() const { return error; }

 private:
  struct Impl;  // each system's own, in folder_posix.cpp and folder_win32.cpp
  std::unique_ptr<Impl> impl;
  int error = 0;
};

// Why OpenForReading gave no stream.
enum class OpenFailure {
  kAbsent,        // no entry of that name nor a folded twin, a directory, a path that does not fit
  kCannotOpen,    // an entry that the system refuses to open: no permission, a sharing violation
  kSpecial,       // a FIFO, a device or a socket: never read, since it may block or never end
  kNoDescriptor,  // the process has no descriptor (or stream) left to open it with: it may well be
                  // there, and opens once another file of the process is closed
};

// A stream that OpenForReading gave, closed however the reading of it ends.
struct CloseStream {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using OwnedStream = std::unique_ptr<std::FILE, CloseStream>;

// True when `path` names the system's null device (/dev/null, NUL), which reads as empty.
bool IsNullDevice(const char* path);

// Writes the stream's buffer out and has the system put the file's content on disk.
bool FlushToDisk(std::FILE* file);

// Writes out what `stream` holds, has it put on disk and closes it (`stream` becomes nullptr).
// False when any of it failed, or when there was no stream: what was written may not all be there.
bool CloseWritten(std::FILE*& stream);

// Opens the file `name` of `folder`, an existing regular file, for binary reading ("rb") without
// denying others access. When no entry of exactly that name exists, the first entry whose name
// equals it with 'A'-'Z' folded is opened. A directory cannot be opened, and nothing else that is
// no regular file; opening never waits (for a FIFO's writer, say). nullptr when the file cannot be
// opened, and then `failure`, when given, tells why. `opened`, when given, receives the name that
// was opened: `name`, or the folded twin's name where that was taken (Windows finds the twin
// itself: there it is `name`). `error`, when given, receives the system's error number of the
// call that failed (as LastSystemError tells it), or 0 where no system call failed (a path that
// does not fit, a directory, a special file).
std::FILE* OpenForReading(const Folder& folder, const char* name, OpenFailure* failure,
                          char (*opened)[kTextSize], int* error = nullptr);

// The size of the file `name` of `folder`, links followed, where an entry of exactly that name
// tells it; false otherwise (none there, a folded twin only, no regular file). Opens nothing.
bool SizeOf(const Folder& folder, const char* name, std::uint64_t& size);

// The time now, in nanoseconds since 1970: the clock that the system stamps files by, read at its
// finest, so that it never lags behind a file's change time (the system's own stamps may lag it
// by a tick of its coarse clock).
std::int64_t FileClockNow();

// Who may see a file, as far as a new list takes it over from the list it replaces, so that
// replacing a list never widens that: on POSIX the permission bits, the owner and the group, on
// Windows the hidden and system attributes.
struct FileAccess {
  bool known = false;
  unsigned long bits = 0;  // POSIX: mode & 0777; Windows: FILE_ATTRIBUTE_HIDDEN | _SYSTEM
  long long owner = -1;    // POSIX: the owner's id
  long long group = -1;    // POSIX: the group's id
};

// The access of an open file; `known` stays false when the system does not tell.
FileAccess AccessOf(std::FILE* file);

// What tells the list that was read from any file another program has put under its name since:
// on POSIX its device, inode, size and modification time (the inode 0 where the file system does
// not keep a file's number: FAT, exFAT, file systems in user space); on Windows its volume serial
// number, file index, size and last write time.
struct FileIdentity {
  bool known = false;  // false: no list was read, and none may stand under the name
  unsigned long long volume = 0;
  unsigned long long index = 0;
  unsigned long long size = 0;
  long long written = 0;  // in the platform's own units
};

// The identity of an open file; `known` stays false when the system does not tell.
FileIdentity IdentityOf(std::FILE* file);

// Both are known and tell the same file, neither written nor resized in between.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index && a.size == b.size &&
         a.written == b.written;
}

// An open regular file, or none (default-constructed, closed, or after a failed Open). It is not
// copied, and the destructor closes it.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the file `name` of `directory` as OpenForReading opens it. False, with `failure` telling
  // why, when none opened: kAbsent only when no entry of that name is there at all (or a
  // directory), so that a dangling link is an entry that cannot be opened. Error() then tells the
  // system's error number of the call that failed, or 0 where none did.
  bool Open(const Folder& directory, const char* name, OpenFailure& failure);
  int Error() const { return openError; }
  // The file's size when it was opened.
  std::uint64_t Size() const { return size; }
  // The file's change time when it was opened, in nanoseconds since 1970 as FileClockNow tells
  // time: whole seconds (no sub-second part) where the file system keeps no finer times.
  std::int64_t ChangeTime() const { return changed; }
  // True when the file's size or change time is no longer what it was when it was opened, or
  // cannot be told: another program wrote to it, shortened it or grew it meanwhile, so what was
  // read of it may be of no one version of its content.
  bool ChangedSinceOpen() const;
  // Reads up to `length` bytes at `offset`, moving no shared position, so that several threads
  // may read one file at once: the count read, 0 at the end, -1 on a read error.
  long long ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const;
  // True when both are open on one file (POSIX: device and inode; Windows: volume and index)
  // that had the same size and change time when each was opened: a second opening by name that
  // found the file the first one read, unchanged.
  bool SameFileAs(const File& other) const;
  // Closes the file before the object ends; it holds none then.
  void Close();

 private:
  friend class FileView;
  std::intptr_t handle = -1;  // a descriptor, or the C runtime's stream on Windows; -1: none
  std::uint64_t size = 0;
  std::int64_t changed = 0;  // the change time when opened, as ChangeTime tells it
  std::uint64_t device = 0;  // POSIX: the file's device and inode when opened (Windows: 0)
  std::uint64_t inode = 0;
  int openError = 0;  // of the last Open that failed
  // The directory and name as joined, for the one message that no caller can print: a view
  // that cannot be read on POSIX (empty on Windows).
  char path[kPathSize] = "";
};

// Gives the calling thread a table of open files of its own, a copy of the process's as it stands
// (every held folder's descriptor with it), so that its opens and closes take no lock that the
// other threads' take too. A descriptor opened then is the thread's alone: no other thread may
// use or close it, and the thread's copies close when it ends. The system's limit on open files
// holds for each table by itself. True where the thread has a table of its own (Linux, but not
// under ThreadSanitizer: platform/compiler.h); elsewhere nothing changes and the thread shares
// the process's.
bool TakeOwnFileTable();

// Part of an open file seen in place, straight from the system's cache: reading it costs no copy,
// which a large file's checksum otherwise spends most of its time on. The view ends with the
// object; a thread has one view at a time. Where the platform offers none, or the part lies not
// wholly within the size the file had when opened, Bytes() is nullptr: read with ReadAt instead.
class FileView {
 public:
  FileView(const File& file, std::uint64_t offset, std::size_t length);
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  const unsigned char* Bytes() const { return bytes; }
  // True once a part of the view could not be read, as when another program shortened the file:
  // from there on the view reads as zeros, so what was read from it is no content of the file.
  bool Faulted() const;

 private:
  const unsigned char* bytes = nullptr;
  void* mapping = nullptr;
  std::size_t span = 0;  // of the mapping, which starts on a page
};

}  // namespace vestral::platform
