// file_posix.cpp - files opened relative to a directory held open, and read with pread.
// - Folder holds its directory open (O_PATH where there is one), and each file is opened
//   relative to it: thousands of small files cost an open, a read or two and a close each.
// - Opening never waits (O_NONBLOCK, for a FIFO without a writer) and takes only a regular file,
//   checked on the descriptor itself; for a regular file O_NONBLOCK changes nothing.
// - Reads go through pread: a plain read would take the lock of the file's shared position,
//   which costs while other threads of the run read too.
// - FileView maps a range read-only instead, and its pages come in as they are touched: made
//   present at once (MAP_POPULATE), a cache of small pages took a third longer than the copies.
//   Touching a page that the file no longer has (another program shortened it) raises SIGBUS;
//   the handler (installed by SettleSignals; no view before that) puts zeros in the rest of the
//   view, marks the view faulted and lets the reading go on to its end, and leaves every other
//   SIGBUS to the handler before it.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "platform/compiler.h"
#include "platform/file.h"
#include "platform/posix_paths.h"
#include "platform/posix_signals.h"

namespace vestral::platform {
namespace {

std::int64_t ChangeTimeOf(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

// The native form of `name` of `folder`, whose joined path must fit as a path given whole
// would; false where it does not or the folder is not held, with `failure` and errno telling
// why: a folder that could not be opened fails each of its files as its own opening failed.
bool NativeName(const Folder& folder, const char* name, char (&native)[kPathSize],
                OpenFailure& failure) {
  failure = OpenFailure::kAbsent;
  char joined[kPathSize];
  if (!folder.Fits() || !JoinPath(joined, folder.Path(), name)) {
    errno = 0;
    return false;
  }
  if (folder.Handle() < 0) {
    errno = folder.OpenError();
    failure = posix::FailureOf(errno);
    return false;
  }
  return posix::ToNativePath(name, native);
}

// The view that the thread is reading, for the SIGBUS handler.
struct ViewGuard {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  const char* path = nullptr;  // of the file whose view it is
  volatile std::sig_atomic_t faulted = 0;
};
thread_local ViewGuard guard;
struct sigaction previousBusAction;
std::size_t pageSize = 4096;
UnreadableFileEnd unreadableFileEnd = nullptr;
bool viewsHandled = false;  // set before any thread starts, then only read

// The fault is synchronous: it comes from the checksum's own read of a view, in the thread that
// reads it, and no lock of the C library is held while a checksum reads a view. So nothing that
// the handler calls can find a lock of its own thread taken or a structure half changed; mmap
// itself is a plain system call. A SIGBUS at any other moment is not ours and goes on below.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // Only the system's report of a page of the view (a SIGBUS sent by a program has si_code <= 0)
  // is a file shortened under it. The page and the rest of the view become zeros, and the
  // instruction that touched it reads them when this returns.
  if (info->si_code > 0 && at >= guard.begin && at < guard.end) {
    const std::uintptr_t page = guard.begin + (at - guard.begin) / pageSize * pageSize;
    if (mmap(reinterpret_cast<void*>(page), guard.end - page, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      guard.faulted = 1;
      errno = savedErrno;
      return;
    }
    // Returning would touch the page again, and again: the file cannot be read, and the run
    // ends with that, not with the signal.
    if (unreadableFileEnd != nullptr) unreadableFileEnd(guard.path);
  }
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
  } else if (previousBusAction.sa_handler == SIG_DFL || info->si_code > 0) {
    // The default action, which the system also takes for a fault that is ignored: raised
    // again, it is delivered as this handler returns.
    std::signal(SIGBUS, SIG_DFL);
    std::raise(SIGBUS);
  }
  errno = savedErrno;
}

}  // namespace

void posix::InstallBusHandler(UnreadableFileEnd end) {
  pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  unreadableFileEnd = end;
  // Runs on the faulting thread's own stack: a view's fault is no stack overflow.
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // Without the handler, nothing is mapped: a shortened file would end the run unannounced.
  viewsHandled = sigaction(SIGBUS, &action, &previousBusAction) == 0;
}

void Folder::Release() {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
}

bool Folder::Open(const char* directory) {
  Release();
  fits = CopyText(path, directory);
  openError = 0;
  char native[kPathSize];
  if (!fits || !posix::ToNativePath(path, native)) {
    path[0] = '\0';
    fits = false;
    return false;
  }
  // Readable, so that it can be locked (a descriptor of O_PATH cannot); a folder that may only
  // be passed through cannot be read either, and is held all the same. Without a descriptor,
  // each file of it fails as the opening did.
  const char* name = native[0] == '\0' ? "." : native;
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(name, posix::kDirectoryHandle);
  if (fd >= 0) handle = fd;
  openError = fd >= 0 ? 0 : errno;
  return fd >= 0;
}

bool Folder::TakeTurn(TurnWatcher* watcher) {
  if (handle < 0) return false;
  const int fd = static_cast<int>(handle);
  // Asked without waiting first, then again every few milliseconds for a moment, so that the
  // watcher hears only of a wait that a person notices.
  constexpr int kSteps = 25;
  constexpr long kStepNanoseconds = 20 * 1000 * 1000;
  for (int step = 0; step <= kSteps;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (++step <= kSteps) {
      const timespec pause{0, kStepNanoseconds};
      nanosleep(&pause, nullptr);
    }
  }
  if (watcher != nullptr) watcher->Waiting();
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool Folder::LeadsHere(const char* directoryPath) const {
  char native[kPathSize];
  struct stat held;
  struct stat named;
  return posix::ToNativePath(directoryPath, native) &&
         fstat(static_cast<int>(handle), &held) == 0 &&
         stat(native[0] == '\0' ? "." : native, &named) == 0 && S_ISDIR(named.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Folder::~Folder() { Release(); }

std::FILE* OpenForReading(const Folder& folder, const char* name, OpenFailure* failure,
                          char (*opened)[kTextSize], int* error) {
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  if (error != nullptr) *error = 0;
  char native[kPathSize];
  struct stat status;
  const int fd =
      NativeName(folder, name, native, why)
          ? posix::OpenRegularFile(static_cast<int>(folder.Handle()), native, status, why)
          : -1;
  std::FILE* file = fd < 0 ? nullptr : posix::StreamOf(fd, why);
  if (file == nullptr && error != nullptr) *error = errno;
  if (file != nullptr && opened != nullptr) CopyText(*opened, native);
  return file;
}

bool SizeOf(const Folder& folder, const char* name, std::uint64_t& size) {
  char native[kPathSize];
  OpenFailure failure;
  struct stat status;
  if (!NativeName(folder, name, native, failure) ||
      fstatat(static_cast<int>(folder.Handle()), native, &status, 0) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

void File::Close() {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
  size = 0;
}

std::int64_t FileClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool File::Open(const Folder& directory, const char* name, OpenFailure& failure) {
  Close();
  openError = 0;
  char native[kPathSize];
  if (!NativeName(directory, name, native, failure)) {
    openError = errno;
    return false;
  }
  const int at = static_cast<int>(directory.handle);
  char given[kPathSize];
  CopyText(given, native);
  struct stat status;
  const int fd = posix::OpenRegularFile(at, native, status, failure);
  if (fd < 0) {
    openError = errno;
    // A dangling link of the name as given is there all the same.
    if (failure == OpenFailure::kAbsent && fstatat(at, given, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      failure = OpenFailure::kCannotOpen;
    }
    return false;
  }
  handle = fd;
  size = static_cast<std::uint64_t>(status.st_size);
  changed = ChangeTimeOf(status);
  device = static_cast<std::uint64_t>(status.st_dev);
  inode = static_cast<std::uint64_t>(status.st_ino);
  JoinPath(path, directory.path, name);
  return true;
}

bool File::ChangedSinceOpen() const {
  struct stat status;
  return fstat(static_cast<int>(handle), &status) != 0 ||
         static_cast<std::uint64_t>(status.st_size) != size || ChangeTimeOf(status) != changed;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  for (;;) {
    const ssize_t got = pread(static_cast<int>(handle), bytes, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool File::SameFileAs(const File& other) const {
  return handle >= 0 && other.handle >= 0 && device == other.device && inode == other.inode &&
         size == other.size && changed == other.changed;
}

bool TakeOwnFileTable() {
#if defined(CLONE_FILES) && !VESTRAL_THREAD_SANITIZER
  return unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

FileView::FileView(const File& file, std::uint64_t offset, std::size_t length) {
  if (!viewsHandled || file.handle < 0 || length == 0 || offset > file.size ||
      length > file.size - offset) {
    return;
  }
  // A mapping starts on a page.
  const std::size_t skip = static_cast<std::size_t>(offset % pageSize);
  void* mapped = mmap(nullptr, skip + length, PROT_READ, MAP_SHARED, static_cast<int>(file.handle),
                      static_cast<off_t>(offset - skip));
  if (mapped == MAP_FAILED) return;
  mapping = mapped;
  span = skip + length;
  bytes = static_cast<const unsigned char*>(mapped) + skip;
  guard.faulted = 0;
  guard.path = file.path;
  guard.end = reinterpret_cast<std::uintptr_t>(mapped) + span;
  guard.begin = reinterpret_cast<std::uintptr_t>(mapped);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

FileView::~FileView() {
  if (mapping == nullptr) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.begin = 0;
  guard.end = 0;
  munmap(mapping, span);
}

bool FileView::Faulted() const {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return mapping != nullptr && guard.faulted != 0;
}

}  // namespace vestral::platform
