// temp_file_posix.cpp - the new list's file from POSIX calls:
// - Create holds the directory open, makes "tmp" + 8 hex digits + ".tmp" in it with
//   O_CREAT|O_EXCL, mode 0600, and writes through that descriptor: a link that someone put in
//   the file's place is never followed. TakeAccess then widens the mode to the old list's, or to
//   0666 less the umask (as fopen gives a new file); a failure there leaves it narrower.
// - Replace renames relative to the held directory, after checking that the name still holds the
//   file that was written (the same device and inode); it refuses a read-only target (no write bit
//   for anyone: the read-only attribute of Windows, which holds for root too). SyncFolder then
//   fsyncs the directory, so that the rename survives a power loss.
// - While the file is armed, SIGINT, SIGTERM and SIGHUP unlink it and end the process as they
//   would have; a signal that the process ignores stays ignored. SettleSignals installs the
//   handler once; it does nothing but unlinkat, sigaction and raise, with the name prepared
//   beforehand; the signals are held while the file is made, renamed or removed, so the handler
//   never sees half of a step.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/text.h"
#include "platform/file.h"
#include "platform/posix_paths.h"
#include "platform/posix_signals.h"
#include "platform/signals.h"
#include "platform/temp_file.h"

namespace vestral::platform {
namespace {

constexpr std::size_t kInterruptCount = sizeof posix::kInterrupts / sizeof posix::kInterrupts[0];

// What the handler needs, set while the interrupts are held. One file is armed at a time.
int pendingDirectory = -1;
char pendingName[kPathSize];
volatile std::sig_atomic_t pendingArmed = 0;
// What each interrupt did before the handler took it, and does again once the handler ran.
struct sigaction previousActions[kInterruptCount];

void RemovePendingAndEnd(int signal) {
  const int savedErrno = errno;
  if (pendingArmed != 0) {
    unlinkat(pendingDirectory, pendingName, 0);
    pendingArmed = 0;
  }
  // Raised again with the action it had before, the signal ends the process with the status it
  // would have had; it stays held until this handler returns.
  for (std::size_t i = 0; i < kInterruptCount; ++i) {
    if (posix::kInterrupts[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  }
  raise(signal);
  errno = savedErrno;
}

// With the interrupts held.
void ArmInterrupts(int directory, const char* name) {
  pendingDirectory = directory;
  CopyText(pendingName, name);
  pendingArmed = 1;
}

// With the interrupts held.
void DisarmInterrupts() { pendingArmed = 0; }

// Renames within the held folder, never over anything: an absent list that appears meanwhile
// stays.
bool RenameNoReplaceAt(int folder, const char* from, const char* to) {
#if defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>
  if (syscall(SYS_renameat2, folder, from, folder, to, kRenameNoReplace) == 0) return true;
  // Older kernels and some file systems lack the flag; everything else is a real failure.
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // link fails when `to` exists, so nothing is ever replaced.
  if (linkat(folder, from, folder, to, 0) != 0) return false;
  unlinkat(folder, from, 0);
  return true;
}

FileIdentity IdentityOfStatus(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = status.st_dev;
  identity.index = status.st_ino;
  identity.size = static_cast<unsigned long long>(status.st_size);
  identity.written =
      static_cast<long long>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return identity;
}

}  // namespace

void posix::InstallInterruptHandlers() {
  for (std::size_t i = 0; i < kInterruptCount; ++i) {
    const int signal = posix::kInterrupts[i];
    // One that is ignored (nohup, say) stays ignored: it would not have ended the run.
    if (sigaction(signal, nullptr, &previousActions[i]) != 0 ||
        (previousActions[i].sa_flags & SA_SIGINFO) != 0 ||
        previousActions[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : posix::kInterrupts) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

FileAccess AccessOf(std::FILE* file) {
  FileAccess access;
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return access;
  access.known = true;
  access.bits = status.st_mode & 0777;
  access.group = status.st_gid;
  return access;
}

TempFile::~TempFile() {
  if (stream != nullptr) std::fclose(stream);
  Keep();
  if (directoryHandle >= 0) close(directoryHandle);
}

FileIdentity IdentityOf(std::FILE* file) {
  struct stat status;
  return fstat(fileno(file), &status) == 0 ? IdentityOfStatus(status) : FileIdentity{};
}

bool TempFile::Create(const char* directoryPath) {
  path[0] = '\0';
  char native[kPathSize];
  if (!posix::ToNativePath(directoryPath, native)) return false;
  directoryHandle = open(native[0] == '\0' ? "." : native, posix::kDirectoryHandle);
  if (directoryHandle < 0) return false;
  return CreateInHandle(directoryPath);
}

bool TempFile::Create(const FileDirectory& folder) {
  if (folder.Handle() < 0) return folder.Fits() && Create(folder.Path());
  path[0] = '\0';
  // A handle of its own: the interrupt handler may use it until the file is disarmed.
  directoryHandle = fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0);
  if (directoryHandle < 0) return false;
  return CreateInHandle(folder.Path());
}

bool TempFile::CreateInHandle(const char* directoryPath) {
  // A run makes few temporary files; the pid and the clock keep two runs in one directory apart,
  // and O_EXCL settles any collision that is left.
  static std::uint32_t sequence = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::uint32_t seed = static_cast<std::uint32_t>(getpid()) * 2654435761u ^
                             static_cast<std::uint32_t>(now.tv_nsec) ^
                             static_cast<std::uint32_t>(now.tv_sec) * 40503u;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint32_t value = seed + 0x9E3779B9u * ++sequence;
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    char candidate[16];
    std::snprintf(candidate, sizeof candidate, "tmp%08X.tmp", static_cast<unsigned>(value));
    char joined[kPathSize];
    if (!JoinPath(joined, directoryPath, candidate)) {
      errno = ENAMETOOLONG;
      return false;
    }
    int fd;
    {
      InterruptsHeld held;
      fd = openat(directoryHandle, candidate, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ArmInterrupts(directoryHandle, candidate);
        armed = true;
      }
    }
    if (fd < 0) {
      if (errno != EEXIST && errno != EINTR) return false;
      continue;
    }
    CopyText(name, candidate);
    CopyText(path, joined);
    struct stat status;
    if (fstat(fd, &status) == 0) {
      device = status.st_dev;
      inode = status.st_ino;
      stream = fdopen(fd, "wb");
      if (stream != nullptr) return true;
    }
    const bool noMemory = errno == ENOMEM;  // for the stream: a shortage like any other
    close(fd);
    Remove();
    path[0] = '\0';
    if (noMemory) throw std::bad_alloc();
    return false;
  }
  return false;
}

void TempFile::TakeAccess(const FileAccess& access) {
  if (stream == nullptr) return;
  const int fd = fileno(stream);
  mode_t bits;
  if (access.known) {
    bits = static_cast<mode_t>(access.bits);
    struct stat status;
    if (fstat(fd, &status) != 0) return;
    // Where the user may not give the file the old list's group, the group it has gets no access.
    if (status.st_gid != static_cast<gid_t>(access.group) &&
        fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(access.group)) != 0) {
      bits &= ~static_cast<mode_t>(070);
    }
  } else {
    // A new list gets what fopen would have given it. The umask can only be read by setting it;
    // the writer runs alone, with no thread to make a file meanwhile.
    const mode_t mask = umask(077);
    umask(mask);
    bits = 0666 & ~mask;
  }
  // A file system without permissions (FAT, say) refuses; its files all have the same access.
  // Any other refusal leaves the file at 0600, narrower than asked, never wider.
  if (fchmod(fd, bits) != 0) {
    // Nothing to do: the mount decides who may read.
  }
}

bool TempFile::Relative(const char* target, char (&relative)[kPathSize]) const {
  char native[kPathSize];
  char nativePath[kPathSize];
  if (directoryHandle < 0 || !posix::ToNativePath(target, native) ||
      !posix::ToNativePath(path, nativePath)) {
    return false;
  }
  // The target is the directory given to Create followed by a name: that name, relative to it.
  const std::size_t directoryLength = std::strlen(path) - std::strlen(name);
  if (std::strncmp(native, nativePath, directoryLength) != 0) {
    errno = EINVAL;
    return false;
  }
  const char* rest = native + directoryLength;
  // "dir/" + "/name" is "dir//name", the same as "dir/name"; relative to the handle, the slash
  // would make it absolute.
  if (directoryLength > 0) {
    while (*rest == '/') ++rest;
  }
  return CopyText(relative, rest);
}

bool TempFile::TargetExists(const char* target) const {
  char relative[kPathSize];
  struct stat status;
  return Relative(target, relative) &&
         fstatat(directoryHandle, relative, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TempFile::Replace(const char* target, const FileIdentity& held) {
  if (!armed) return false;
  char relative[kPathSize];
  if (!Relative(target, relative)) return false;
  struct stat status;
  // Something put in the file's place since it was made is never put in the list's place.
  if (fstatat(directoryHandle, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      status.st_dev != device || status.st_ino != inode) {
    errno = EEXIST;
    return false;
  }
  const bool entry = fstatat(directoryHandle, relative, &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (entry && (status.st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  // Another program's list saved under the name since it was read, or since it was found
  // absent, is never put aside; what it changes after this look, the rename itself cannot tell.
  // The list is what the name leads to, as the reader opened it: a link's file, and a dangling
  // link is none.
  const bool there = entry && fstatat(directoryHandle, relative, &status, 0) == 0;
  if (held.known != there || (there && !SameFile(IdentityOfStatus(status), held))) {
    errno = EEXIST;
    return false;
  }
  {
    InterruptsHeld interrupts;
    if (!(held.known || entry ? renameat(directoryHandle, name, directoryHandle, relative) == 0
                              : RenameNoReplaceAt(directoryHandle, name, relative))) {
      return false;
    }
    DisarmInterrupts();
    armed = false;
  }
  replaced = true;
  return true;
}

bool TempFile::SyncFolder() {
  if (!replaced) return false;
  // The held handle may only name the folder; a descriptor that can be synced is opened from it,
  // so it is the folder the rename was made in, whatever its path names by now.
  const int folder = openat(directoryHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  // Some file systems cannot sync a folder at all, and say so with EINVAL: there the rename is
  // as durable as it gets.
  const bool synced = fsync(folder) == 0 || errno == EINVAL;
  close(folder);
  return synced;
}

bool TempFile::Remove() {
  if (!armed) return false;
  InterruptsHeld held;
  const bool removed = unlinkat(directoryHandle, name, 0) == 0;
  DisarmInterrupts();
  armed = false;
  return removed;
}

void TempFile::Keep() {
  if (!armed) return;
  InterruptsHeld held;
  DisarmInterrupts();
  armed = false;
}

}  // namespace vestral::platform
