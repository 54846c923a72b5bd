// temp_file.h - the new list while it is written: made beside the old one, written through the
// handle that made it, then put in the old one's place in one atomic step, or removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/folder.h"

namespace vestral::platform {

// The tool's own temporary name: "tmpvestral-", 8 hexadecimal digits and ".tmp", as made on
// every system (e.g. tmpvestral-1A2B3C4D.tmp); the room it takes in a path, without the NUL.
constexpr std::size_t kTempNameLength = 23;

// True when `name` is one of the tool's temporary names, with 'A'-'Z' folded as every name of the
// tool: a new list while it is written, or what a killed run left of one. Never a file of a list.
bool IsTempFileName(const char* name);

// Writes the temporary name of `value` into `name`.
void TempNameOf(unsigned long value, char (&name)[kTempNameLength + 1]);

// Writes into `name` the process's next temporary name: `seed` (each system's, of the process id
// and the clock) keeps two runs in one directory apart, a sequence the names of one run, and
// exclusive creation settles any collision that is left.
void NextTempName(std::uint32_t seed, char (&name)[kTempNameLength + 1]);

// True when a temporary file made in `folder` (empty or ending in a separator) has a path that
// fits the platform's limit, so that a list in that folder can be written at all.
bool TempFileFits(const char* folder);

class TempFile {
 public:
  TempFile();
  // Closes the stream if it is still open. The file stays unless Replace or Remove took it.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // First removes from `folder` every file under the tool's temporary name that no live process
  // holds: what killed runs left. Then creates a new, empty file under such a name there,
  // readable and writable by its owner alone, open for binary writing, and holds it from its
  // first instant until Replace, Remove or the end of the process, so that no other run takes it
  // for a leftover. Where the system can, the file has no name until Replace or Keep gives it
  // one, so that a killed run leaves nothing. It is never reopened by name, so nothing put in its
  // place meanwhile is written to. Until Replace, Remove or Keep, an interrupt the process can
  // catch removes it before the process ends as that interrupt ends it (SettleSignals). False
  // when no file was made. Once per object.
  // `sweepLeftovers` false spares the removal, which reads the whole folder: for a caller that has
  // read every name of the folder since it took the folder's turn and seen none of the tool's.
  bool Create(const Folder& folder, bool sweepLeftovers = true);

  std::FILE* Stream() const { return stream; }
  // The folder's path followed by the new name (the name the file has, or gets once it is
  // given one).
  const char* Path() const { return path; }

  // Gives the file `access` where it is known: false when the file then has not got it (on a
  // file system without permissions every file has the mount's access, the old list's too, and
  // that passes). Where `access` is not known, the access a new file gets as far as the system
  // lets it, and true: a file system without permissions must still get a first list.
  bool TakeAccess(const FileAccess& access);

  // Writes the stream's buffer out, has the content put on disk and closes the stream. False
  // when any of it failed: then what was written may not all be there.
  bool Finish() { return CloseWritten(stream); }

  // Puts the finished file in the place of the entry `name` of the folder given to Create, in one
  // atomic step: `name` is at every instant its old content or the whole new one. Works also when
  // nothing is there. A read-only entry is refused, as Windows refuses to delete it. `name` is
  // taken as it is spelled: the writer names the folded twin that it read. Refused, too, unless
  // `name` still holds the file `held` tells (and when `held` is not known, unless nothing stands
  // there): another program's list saved there since is never overwritten.
  bool Replace(const char* name, const FileIdentity& held);

  // True when something stands at `name` of the folder, taken as Replace takes it.
  bool TargetExists(const char* name) const;

  // After Replace: has the system put the folder's new entry on disk, so that a power loss does
  // not bring back the old list. False when that failed; the new list is in place all the same.
  // True where the file system cannot sync a folder, and where Replace already wrote through.
  bool SyncFolder();

  // Deletes the file.
  bool Remove();

  // Leaves the file where it is from now on, under its name, interrupted or not: it holds what was
  // written, and the next run removes it.
  void Keep();

 private:
  // Each system's handles, in temp_file_posix.cpp and temp_file_win32.cpp; made by the
  // constructor.
  struct Impl;
  std::unique_ptr<Impl> impl;
  std::FILE* stream = nullptr;
  char path[kPathSize] = "";
  bool armed = false;     // an interrupt removes the file
  bool replaced = false;  // Replace put the file in the name's place
};

}  // namespace vestral::platform
