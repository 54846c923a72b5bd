// temp_file_posix.cpp - the new list's file from POSIX calls:
// - Create holds the directory open and first removes what killed runs left there: each file
//   under the tool's temporary name that it can lock (flock, LOCK_NB), as RemoveLeftovers tells.
// - Then it makes the file: where Linux offers O_TMPFILE (and a way to link it later), unnamed in
//   the directory, so that a killed run leaves nothing; elsewhere (FAT, FUSE, older kernels)
//   "tmpvestral-" + 8 hex digits + ".tmp" with O_CREAT|O_EXCL, mode 0600. Either way it is
//   locked with flock at once, and a named one is checked to be still under its name once locked
//   (a cleaner may have taken it in between; then another name is made). The lock is held by a
//   duplicate descriptor until the rename or the removal, and the system drops it however the
//   process ends. The file is written through its descriptor: a link that someone put in its
//   place is never followed. TakeAccess then widens the mode to the old list's, once the file has
//   the old list's group where the user belongs to it, and otherwise without the group's bits (as
//   root it gives it the old list's owner and group), or to 0666 less the umask (as fopen gives a
//   new file).
// - Replace gives an unnamed file its temporary name (linkat) just before the rename; with no
//   old list it links it straight under the list's name, which never replaces anything. It
//   renames relative to the held directory, after checking that the name still holds the file
//   that was written (the same device and inode); it refuses a read-only target (no write bit
//   for anyone: the read-only attribute of Windows, which holds for root too). SyncFolder then
//   fsyncs the directory, so that the rename survives a power loss.
// - While the file is armed, SIGINT, SIGTERM and SIGHUP unlink it and end the process as they
//   would have; a signal that the process ignores stays ignored. SettleSignals installs the
//   handler once; it does nothing but unlinkat, sigaction and raise, with the name prepared
//   beforehand; the signals are held while the file is made, named, renamed or removed, so the
//   handler never sees half of a step.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "base/text.h"
#include "platform/folder.h"
#include "platform/posix_shared.h"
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
  if (linkat(folder, from, folder, to, 0) == 0) {
    unlinkat(folder, from, 0);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // FAT and exFAT (USB sticks, through FUSE) have neither the flag nor hard links. This run holds
  // the folder's turn, and every other run on it waits for that turn before it writes a list:
  // with nothing under the name now, none can appear before the rename but from another program.
  struct stat status;
  if (fstatat(folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return renameat(folder, from, folder, to) == 0;
}

// True when `name` in `folder`, a link not followed, is the file that `file` tells.
bool NameLeadsTo(int folder, const char* name, const struct stat& file) {
  struct stat named;
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == file.st_dev &&
         named.st_ino == file.st_ino;
}

// A live run's temporary file is locked from its first instant to its rename or removal; what
// can be locked is a killed run's. Removed only while locked, and only while its name still
// leads to the file locked: a run that made a file under that name meanwhile checks the same
// after its own lock, and makes another one if its file is gone. Only a regular file is opened,
// never through a link: a device under such a name is never touched.
void RemoveLeftovers(const Folder& folder) {
  const int at = static_cast<int>(folder.Handle());
  DirScan scan;
  DirEntry entry;
  if (!scan.Open(folder, "tmpvestral-*.tmp")) return;
  while (scan.Next(entry)) {
    if (entry.isDirectory || entry.isSpecial || !IsTempFileName(entry.name)) continue;
    const int fd =
        openat(at, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat locked;
    if (fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        NameLeadsTo(at, entry.name, locked)) {
      unlinkat(at, entry.name, 0);
    }
    close(fd);
  }
}

// Takes the file's lock, waiting for a cleaner that holds it for a moment. A file system without
// locks refuses: there no cleaner can lock a file either, and none is removed.
void LockFile(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// "/proc/self/fd/" and `fd`: where linkat finds an unnamed file by its descriptor.
void DescriptorPath(int fd, char (&link)[32]) {
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
}

// An unnamed file in `directory`, locked, that linkat can name later through /proc (AT_EMPTY_PATH
// would need a capability), with `status` from its fstat; -1 where the kernel or the file system
// offers none (EOPNOTSUPP, EISDIR, EINVAL) or it cannot be linked so.
int MakeUnnamed(int directory, struct stat& status) {
  const int fd = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  LockFile(fd);
  char link[32];
  DescriptorPath(fd, link);
  struct stat viaLink;
  if (stat(link, &viaLink) == 0 && fstat(fd, &status) == 0 && viaLink.st_ino == status.st_ino &&
      viaLink.st_dev == status.st_dev) {
    return fd;
  }
  close(fd);
  return -1;
}

// The seed of the process's temporary names.
std::uint32_t NameSeed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint32_t>(getpid()) * 2654435761u ^
         static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec) * 40503u;
}

constexpr int kNameAttempts = 1000;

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

bool TempFileFits(const char* folder) { return std::strlen(folder) + kTempNameLength < kPathSize; }

// The new list's file as POSIX makes it: held in its folder by descriptors, named or not yet.
struct TempFile::Impl {
  int lockHandle = -1;  // a duplicate of the file's descriptor: holds the flock until the end
  bool named = true;    // false while an O_TMPFILE file has no name yet
  int directoryHandle = -1;
  char name[kTempNameLength + 1] = "";  // relative to directoryHandle
  unsigned long long device = 0;        // of the file that was made, to know it again by its name
  unsigned long long inode = 0;         // 0 where the file system does not keep it (NumbersStay)

  // Gives the unnamed file the name `to` in directoryHandle; false with errno when it cannot.
  bool LinkAs(const char* to) const {
    char link[32];
    DescriptorPath(lockHandle, link);
    return linkat(AT_FDCWD, link, directoryHandle, to, AT_SYMLINK_FOLLOW) == 0;
  }
  // Gives the unnamed file a temporary name, the one planned at the creation first, as
  // `filePath` (which ends in it) has told it; armed for the interrupts. Until then `name` is
  // only the name tried.
  bool GiveName(char (&filePath)[kPathSize]) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      if (attempt > 0) NextTempName(NameSeed(), name);
      InterruptsHeld held;
      if (LinkAs(name)) {
        std::memcpy(filePath + std::strlen(filePath) - kTempNameLength, name, kTempNameLength);
        ArmInterrupts(directoryHandle, name);
        named = true;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
};

TempFile::TempFile() : impl(std::make_unique<Impl>()) {}

TempFile::~TempFile() {
  if (stream != nullptr) std::fclose(stream);
  Keep();
  if (impl->lockHandle >= 0) close(impl->lockHandle);
  if (impl->directoryHandle >= 0) close(impl->directoryHandle);
}

bool TempFile::Create(const Folder& folder, bool sweepLeftovers) {
  path[0] = '\0';
  if (!posix::Reach(folder, "")) return false;
  // Every temporary name has one length: where one fits, each does.
  if (!TempFileFits(folder.Path())) {
    errno = ENAMETOOLONG;
    return false;
  }
  // A handle of its own: the interrupt handler may use it until the file is disarmed.
  const int directory = fcntl(static_cast<int>(folder.Handle()), F_DUPFD_CLOEXEC, 0);
  if (directory < 0) return false;
  impl->directoryHandle = directory;
  if (sweepLeftovers) RemoveLeftovers(folder);
  // Unnamed first, so that a killed run leaves nothing; a named file where none can be had.
  struct stat status;
  int fd = MakeUnnamed(directory, status);
  impl->named = fd < 0;
  char(&candidate)[kTempNameLength + 1] = impl->name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NextTempName(NameSeed(), candidate);
    if (fd >= 0) break;
    {
      InterruptsHeld held;
      fd = openat(directory, candidate, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) ArmInterrupts(directory, candidate);
    }
    if (fd < 0) {
      if (errno != EEXIST && errno != EINTR) return false;
      continue;
    }
    LockFile(fd);
    // Between the creation and the lock another run may have taken the file for a leftover:
    // then the name leads to nothing, or to another run's file, which stays as it is.
    if (fstat(fd, &status) == 0 && NameLeadsTo(directory, candidate, status)) break;
    {
      InterruptsHeld held;
      DisarmInterrupts();
    }
    close(fd);
    fd = -1;
  }
  if (fd < 0) return false;
  armed = true;
  JoinPath(path, folder.Path(), candidate);
  impl->device = status.st_dev;
  impl->inode = posix::NumbersStay(fd) ? status.st_ino : 0;
  impl->lockHandle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (impl->lockHandle >= 0) stream = fdopen(fd, "wb");
  if (stream != nullptr) return true;
  const bool noMemory = errno == ENOMEM;  // for the stream: a shortage like any other
  close(fd);
  Remove();
  path[0] = '\0';
  if (noMemory) throw std::bad_alloc();
  return false;
}

bool TempFile::TakeAccess(const FileAccess& access) {
  if (stream == nullptr) return false;
  const int fd = fileno(stream);
  if (!access.known) {
    // A new list gets what fopen would have given it. The umask can only be read by setting it;
    // the writer runs alone, with no thread to make a file meanwhile.
    const mode_t mask = umask(077);
    umask(mask);
    // A file system without permissions (FAT, say) refuses or keeps the mount's mode, which all
    // its files have: the mount decides who may read, and a folder there must still get its
    // first list.
    static_cast<void>(fchmod(fd, 0666 & ~mask));
    return true;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  mode_t bits = static_cast<mode_t>(access.bits);
  const auto owner = static_cast<uid_t>(access.owner);
  const auto group = static_cast<gid_t>(access.group);
  const bool root = geteuid() == 0;
  if (root) {
    // The list stays its owner's, who can go on editing it, whoever runs the update.
    if ((status.st_uid != owner || status.st_gid != group) && fchown(fd, owner, group) != 0) {
      return false;
    }
  } else if (status.st_gid != group && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // Where the user may not give the file the old list's group, the group it has gets no access.
    bits &= ~static_cast<mode_t>(070);
  }
  // What counts is the mode the file has afterwards: a file system without permissions may
  // refuse the call and still give the file the mode the old list has, the mount's.
  const bool refused = fchmod(fd, bits) != 0;
  const int error = errno;
  if (fstat(fd, &status) != 0) return false;
  if ((status.st_mode & 0777) == bits &&
      (!root || (status.st_uid == owner && status.st_gid == group))) {
    return true;
  }
  // The reason is the refusal, or where the system took the call and kept another mode, that.
  errno = refused ? error : EPERM;
  return false;
}

bool TempFile::TargetExists(const char* name) const {
  struct stat status;
  return impl->directoryHandle >= 0 &&
         fstatat(impl->directoryHandle, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TempFile::Replace(const char* name, const FileIdentity& held) {
  if (!armed) return false;
  Impl& file = *impl;
  const int directory = file.directoryHandle;
  struct stat status;
  // Something put in the file's place since it was named is never put in the list's place.
  if (file.named &&
      (fstatat(directory, file.name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
       status.st_dev != file.device || (file.inode != 0 && status.st_ino != file.inode))) {
    errno = EEXIST;
    return false;
  }
  const bool entry = fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (entry && (status.st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  // Another program's list saved under the name since it was read, or since it was found
  // absent, is never put aside; what it changes after this look, the rename itself cannot tell.
  // The list is what the name leads to, as the reader opened it: a link's file, and a dangling
  // link is none.
  const bool there = entry && fstatat(directory, name, &status, 0) == 0;
  FileIdentity now = there ? posix::IdentityOfStatus(status) : FileIdentity{};
  if (held.known && held.index == 0) now.index = 0;  // where the numbers do not stay
  if (held.known != there || (there && !SameFile(now, held))) {
    errno = EEXIST;
    return false;
  }
  const bool replacing = held.known || entry;
  {
    InterruptsHeld interrupts;
    if (!file.named && !replacing) {
      // Linked straight under the list's name, which fails where anything stands there: nothing
      // is replaced, and nothing is left if the run dies now.
      if (!file.LinkAs(name)) return false;
    } else if ((!file.named && !file.GiveName(path)) ||
               !(replacing ? renameat(directory, file.name, directory, name) == 0
                           : RenameNoReplaceAt(directory, file.name, name))) {
      return false;
    }
    DisarmInterrupts();
    armed = false;
  }
  replaced = true;
  // The file is the list now: another run may take the folder's files as they are.
  close(file.lockHandle);
  file.lockHandle = -1;
  return true;
}

bool TempFile::SyncFolder() {
  if (!replaced) return false;
  // The held handle may only name the folder; a descriptor that can be synced is opened from it,
  // so it is the folder the rename was made in, whatever its path names by now.
  const int folder = openat(impl->directoryHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  // Some file systems cannot sync a folder at all, and say so with EINVAL: there the rename is
  // as durable as it gets.
  const bool synced = fsync(folder) == 0 || errno == EINVAL;
  close(folder);
  return synced;
}

bool TempFile::Remove() {
  if (!armed) return false;
  bool removed = true;
  {
    InterruptsHeld held;
    // An unnamed file goes with its last descriptor.
    if (impl->named) removed = unlinkat(impl->directoryHandle, impl->name, 0) == 0;
    DisarmInterrupts();
    armed = false;
  }
  // Unlocked only once it is gone: until then no cleaner may take it.
  if (impl->lockHandle >= 0) close(impl->lockHandle);
  impl->lockHandle = -1;
  return removed;
}

void TempFile::Keep() {
  if (!armed) return;
  // What it holds stays under a name, where the user may find it.
  if (!impl->named) impl->GiveName(path);
  InterruptsHeld held;
  DisarmInterrupts();
  armed = false;
}

}  // namespace vestral::platform
