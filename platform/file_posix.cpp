// file_posix.cpp - files opened relative to a directory held open, and read with pread.
// - FileDirectory holds its directory open (O_PATH where there is one), and each file is opened
//   relative to it: thousands of small files cost an open, a read or two and a close each.
// - Opening never waits (O_NONBLOCK, for a FIFO without a writer) and takes only a regular file,
//   checked on the descriptor itself; for a regular file O_NONBLOCK changes nothing.
// - Reads go through pread: a plain read would take the lock of the file's shared position,
//   which costs while other threads of the run read too.
// - ReadMapped maps a range read-only instead, and its pages come in as they are touched: made
//   present at once (MAP_POPULATE), a cache of small pages took a third longer than the copies.
//   Touching a page that the file no longer has (another program shortened it) raises SIGBUS;
//   the handler takes the thread back out of the read, and leaves every other SIGBUS to the
//   handler before it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "base/text.h"
#include "platform/file.h"
#include "platform/posix_paths.h"

namespace vestral::platform {
namespace {

// The mapped range that the thread is reading, and where a SIGBUS in it returns to.
struct MappedGuard {
  const unsigned char* begin;
  const unsigned char* end;
  sigjmp_buf resume;
};
thread_local MappedGuard* guarded = nullptr;
struct sigaction previousBusAction;

void OnBusError(int signal, siginfo_t* info, void* context) {
  MappedGuard* guard = guarded;
  const auto* at = static_cast<const unsigned char*>(info->si_addr);
  // Only the system's report of a page of the guarded range; a SIGBUS sent by a program
  // (si_code <= 0) or anywhere else is no short file.
  if (guard != nullptr && info->si_code > 0 && at >= guard->begin && at < guard->end) {
    siglongjmp(guard->resume, 1);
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
}

// Once, before any thread reads a mapping. False when the handler could not be installed: then
// nothing is mapped.
bool InstallBusHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, &previousBusAction) == 0;
}

// Calls `use` with the guard in place; false when a SIGBUS took the thread out of it. Apart, so
// that nothing of the caller lives across the jump.
bool UseGuarded(MappedGuard& guard, const unsigned char* bytes, std::size_t length,
                File::MappedUse use, void* context) {
  // The mask is saved and restored: the jump leaves the handler, where SIGBUS is blocked.
  if (sigsetjmp(guard.resume, 1) != 0) {
    guarded = nullptr;
    return false;
  }
  guarded = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  use(bytes, length, context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = nullptr;
  return true;
}

}  // namespace

FileDirectory::FileDirectory(const char* directory) : fits(CopyText(path, directory)) {
  char native[kPathSize];
  if (!fits || !posix::ToNativePath(path, native)) {
    path[0] = '\0';
    fits = false;
    return;
  }
  // Without it, each file is opened by its whole path, which fails as it would.
  const int fd = open(native[0] == '\0' ? "." : native, posix::kDirectoryHandle);
  if (fd >= 0) handle = fd;
}

FileDirectory::~FileDirectory() {
  if (handle >= 0) close(static_cast<int>(handle));
}

void File::Close() {
  if (handle >= 0) close(static_cast<int>(handle));
  handle = -1;
  size = 0;
}

bool File::Open(const FileDirectory& directory, const char* name, OpenFailure& failure) {
  Close();
  failure = OpenFailure::kAbsent;
  char joined[kPathSize];
  char native[kPathSize];
  if (!directory.fits || !JoinPath(joined, directory.path, name) ||
      !posix::ToNativePath(joined, native)) {
    return false;
  }
  // A name with a directory part of its own goes by the whole path.
  const bool relative =
      directory.handle >= 0 && name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr;
  const int fd = posix::OpenRegularFile(native, relative ? static_cast<int>(directory.handle) : -1,
                                        name, size, failure);
  if (fd < 0) return false;
  handle = fd;
  return true;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  for (;;) {
    const ssize_t got = pread(static_cast<int>(handle), bytes, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

File::MappedRead File::ReadMapped(std::uint64_t offset, std::size_t length, MappedUse use,
                                  void* context) const {
  static const bool handled = InstallBusHandler();
  static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  if (!handled || handle < 0 || length == 0 || offset > size || length > size - offset) {
    return MappedRead::kUnavailable;
  }
  // A mapping starts on a page.
  const std::size_t skip = static_cast<std::size_t>(offset % page);
  const std::size_t span = skip + length;
  void* mapped = mmap(nullptr, span, PROT_READ, MAP_SHARED, static_cast<int>(handle),
                      static_cast<off_t>(offset - skip));
  if (mapped == MAP_FAILED) return MappedRead::kUnavailable;
  MappedGuard guard;
  guard.begin = static_cast<const unsigned char*>(mapped);
  guard.end = guard.begin + span;
  const bool read = UseGuarded(guard, guard.begin + skip, length, use, context);
  munmap(mapped, span);
  return read ? MappedRead::kDone : MappedRead::kFault;
}

}  // namespace vestral::platform
