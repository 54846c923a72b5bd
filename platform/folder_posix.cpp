// folder_posix.cpp - folders, their files, scans and views from POSIX calls, with the Windows
// behaviours that the callers rely on:
// - '\' separates path components like '/': it is turned into '/' before the OS is asked.
// - A Folder holds its directory open (O_PATH where there is one), and every name is looked up
//   relative to it, never by a whole path: thousands of small files cost an open, a read or two
//   and a close each. A folder that could not be held fails each service with the error of its
//   opening.
// - DirScan: "." and ".." come first, as directories, when the pattern matches them ("*.*"
//   always does); the other matching names follow sorted as NTFS sorts them; symbolic links are
//   followed, and a dangling one comes as a file. Open fails when the directory cannot be read or
//   nothing matches.
// - A file of a folder is found the way a case-insensitive file system finds it: the
//   exact name when such an entry exists, else the first entry, in enumeration order, that
//   equals it with 'A'-'Z' folded. So a list made on Windows still finds "Readme.TXT" as
//   "readme.txt". OpenForReading tells which name it opened, so that the writer replaces the
//   "MOVRA32.LST" that was read instead of leaving a "movra32.lst" beside it.
// - Only regular files are opened for reading, links followed: never a directory, and never a
//   FIFO, a device or a socket, which may block the open or the reads, or never end. The open
//   itself does not wait (O_NONBLOCK), and the type is checked on the descriptor it gave.
// - Reads go through pread: a plain read would take the lock of the file's shared position,
//   which costs while other threads of the run read too.
// - FileView maps a range read-only instead, and its pages come in as they are touched: made
//   present at once (MAP_POPULATE), a cache of small pages took a third longer than the copies.
//   Touching a page that the file no longer has (another program shortened it) raises SIGBUS;
//   the handler (installed by SettleSignals; no view before that) puts zeros in the rest of the
//   view, marks the view faulted and lets the reading go on to its end, and leaves every other
//   SIGBUS to the handler before it.
// - Shared access needs nothing: POSIX opens deny nobody.
// - A path that does not fit kPathSize fails the call; it is never cut.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "platform/compiler.h"
#include "platform/folder.h"
#include "platform/posix_shared.h"
#include "platform/wildcard.h"

namespace vestral::platform {
namespace {

// Flags for a directory held open to open, make, rename and remove names relative to it, without
// reading it.
constexpr int kDirectoryHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The caller's path as the OS gets it: every '\' a '/'. False (ENAMETOOLONG) when it does not fit.
bool ToNativePath(const char* path, char (&native)[kPathSize]) {
  if (!CopyText(native, path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::replace(native, native + std::strlen(native), '\\', '/');
  return true;
}

// A time of the system's clock or of a file's, in nanoseconds since 1970.
std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// An open directory, closed however its reading ends.
struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
using OwnedDir = std::unique_ptr<DIR, CloseDir>;

// A directory to look up names in: `sub` (empty: the folder itself) of the held folder `at`.
struct LookupFolder {
  int at;
  std::string sub;  // empty, or a directory part ending in '/'

  const char* Relative() const { return sub.empty() ? "." : sub.c_str(); }
  // The directory's stream, or nullptr when it cannot be read. A stream is memory of the C
  // library's: none to be had is a memory shortage like any other, not a directory that cannot
  // be read.
  DIR* Open() const {
    DIR* dir = nullptr;
    if (const int fd = openat(at, Relative(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      dir = fdopendir(fd);
      if (dir == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
      }
    }
    if (dir == nullptr && errno == ENOMEM) throw std::bad_alloc();
    return dir;
  }
  bool Stat(struct stat& status) const { return fstatat(at, Relative(), &status, 0) == 0; }
  bool Exists(const char* name) const {
    struct stat entry;
    return fstatat(at, (sub + name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  }
};

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The first 8 bytes of a name as CompareEntryNames sees them ('a'-'z' folded to upper case, a
// shorter name padded with NULs, which no name contains), the first byte highest: two names
// whose keys differ compare as their keys do.
std::uint64_t SortKey(const char* name) {
  std::uint64_t key = 0;
  int i = 0;
  for (; i < 8 && name[i] != '\0'; ++i) {
    key = (key << 8) | static_cast<unsigned char>(FoldUpper(name[i]));
  }
  return i == 0 ? 0 : key << (8 * (8 - i));
}

// The entries of one reading of a directory that match a pattern, in the order the system gave
// them: what a scan delivers once sorted.
struct EntriesRead {
  struct Item {
    std::uint64_t key;     // the name's first 8 bytes folded, the first byte highest
    std::uint32_t offset;  // of the name in `names`
    bool isDirectory;
    bool isSpecial;
  };
  std::vector<char> names;  // the names, each followed by its NUL
  std::vector<Item> items;
};

// Reads the matching names of the open directory `opened` (nullptr: it could not be opened), and
// closes it: false when nothing matched (errno 0), or when the reading failed (errno tells why,
// of the opening where it comes right before, and `read` holds nothing: a reading cut short is no
// answer).
bool ReadEntries(DIR* opened, const char* namePattern, EntriesRead& read) {
  if (opened == nullptr) return false;
  // Closed however the reading ends, memory that runs out included.
  const OwnedDir dir(opened);
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::size_t length = std::strlen(entry->d_name);
    if (length >= kTextSize || !WildcardMatch(namePattern, entry->d_name)) continue;
    if (read.names.size() > 0xFFFFFFFFu - kTextSize) {
      ok = false;
      break;
    }
    int type = IsDotOrDotDot(entry->d_name) ? int{DT_DIR} : int{entry->d_type};
    if (type == DT_LNK || type == DT_UNKNOWN) {
      // A link, or a file system that does not tell: follow it; a dangling link is a file.
      struct stat status;
      const bool known = fstatat(dirfd(dir.get()), entry->d_name, &status, 0) == 0;
      type = known ? static_cast<int>(IFTODT(status.st_mode)) : int{DT_REG};
    }
    const bool isDirectory = type == DT_DIR;
    const bool isSpecial = !isDirectory && type != DT_REG;  // a FIFO, a device, a socket
    read.items.push_back({SortKey(entry->d_name), static_cast<std::uint32_t>(read.names.size()),
                          isDirectory, isSpecial});
    read.names.insert(read.names.end(), entry->d_name, entry->d_name + length + 1);
  }
  if (!ok) read = EntriesRead{};
  return ok && !read.items.empty();
}

// The lookup behind the folded fallback. The first name missed in a directory is looked for in
// one reading of it; a directory missed in again gets an index of its names, so that a run with
// many missing names (a list made on Windows, say) stays linear. The index is rebuilt only when
// the directory's stamp shows that it changed, and a name found is checked to exist still.
class FoldedLookup {
 public:
  // Puts in `name` the first entry of `place`, in enumeration order, that equals `name`
  // with 'A'-'Z' folded. False when there is none.
  // The system is asked outside the lock: threads that look up names of one directory (a list
  // made with other capitals, read by every checksum thread) wait on each other only for the
  // index, not for each other's calls.
  bool Find(const LookupFolder& place, std::string& name) {
    struct stat status;
    if (!place.Stat(status)) return false;
    // Indexed by the directory's identity, which no path spells.
    const std::string key = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    for (bool rebuilt = false;; rebuilt = true) {
      std::string found;
      {
        std::lock_guard<std::mutex> lock(mutex);
        Directory& known = directories[key];
        if (!rebuilt && !SameStamp(known.status, status)) {
          known = Directory{};
          known.status = status;
        }
        if (!known.missed) {
          known.missed = true;
          return Search(place, name, !scanned && place.sub.empty());
        }
        if (!known.indexed || rebuilt) Build(place, known);
        const char* entry = known.Find(name.c_str());
        if (entry == nullptr) return false;
        found = entry;
      }
      if (place.Exists(found.c_str())) {
        name = std::move(found);
        return true;
      }
      // Removed within the stamp's tick: a fresh index is the answer.
      if (rebuilt) return false;
    }
  }

  // Takes into `read` the entries that a search kept, where they are of the directory that
  // `status` stamps as it stands (nullptr: none is wanted): a scan of its every entry need not read
  // them again. Whatever was kept goes: only a search before the run's first scan keeps any.
  bool TakeKept(const struct stat* status, EntriesRead& read) {
    std::lock_guard<std::mutex> lock(mutex);
    scanned = true;
    const bool fresh = kept != nullptr && status != nullptr && SameStamp(keptStatus, *status);
    if (fresh) read = std::move(*kept);
    kept.reset();
    return fresh;
  }

 private:
  struct Directory {
    struct stat status {};  // the directory's identity and times when it was last read
    bool missed = false;    // a name was looked for since the directory last changed
    bool indexed = false;
    // The index: every entry, each item's key its name's folded hash, sorted by hash and then by
    // the names' bytes, which is the order in which twins are enumerated.
    EntriesRead index;

    const char* Find(const char* name) const {
      const std::uint64_t hash = FoldedTextHash(name);
      auto it = std::lower_bound(
          index.items.begin(), index.items.end(), hash,
          [](const EntriesRead::Item& item, std::uint64_t key) { return item.key < key; });
      for (; it != index.items.end() && it->key == hash; ++it) {
        const char* entry = index.names.data() + it->offset;
        if (FoldedEquals(entry, name)) return entry;
      }
      return nullptr;
    }
  };

  // Names equal but for case are enumerated in the order of their raw bytes.
  static bool ComesFirst(const char* entry, const char* other) {
    return std::strcmp(entry, other) < 0;
  }

  // Reads every entry of `place` as a scan reads them, with `status` the stamp of what is read (a
  // change while it is read shows at the next look). False when it could not be read whole.
  static bool ReadStamped(const LookupFolder& place, EntriesRead& read, struct stat& status) {
    DIR* opened = place.Open();
    if (opened != nullptr && fstat(dirfd(opened), &status) != 0) {
      closedir(opened);
      return false;
    }
    return ReadEntries(opened, "*.*", read);
  }

  // The first twin of `name` in one reading of the directory. With `keep`, the reading is kept for
  // the scan: with a new list, the search for the list's twin and the new-file pass read the
  // directory once.
  bool Search(const LookupFolder& place, std::string& name, bool keep) {
    if (keep) kept.reset();
    auto read = std::make_unique<EntriesRead>();
    struct stat status;
    const bool whole = ReadStamped(place, *read, status);
    const char* first = nullptr;
    for (const EntriesRead::Item& item : read->items) {
      const char* entry = read->names.data() + item.offset;
      if (FoldedEquals(entry, name.c_str()) && (first == nullptr || ComesFirst(entry, first))) {
        first = entry;
      }
    }
    if (first != nullptr) name = first;
    if (whole && keep) {
      kept = std::move(read);
      keptStatus = status;
    }
    return first != nullptr;
  }

  static bool SameStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) &&
           Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
  }

  static void Build(const LookupFolder& place, Directory& known) {
    known.indexed = false;
    known.index = EntriesRead{};
    // Memory that runs out leaves an index that is not `indexed`, which the next lookup builds
    // again.
    if (!ReadStamped(place, known.index, known.status)) return;
    const char* names = known.index.names.data();
    for (EntriesRead::Item& item : known.index.items)
      item.key = FoldedTextHash(names + item.offset);
    std::sort(known.index.items.begin(), known.index.items.end(),
              [names](const EntriesRead::Item& a, const EntriesRead::Item& b) {
                return a.key != b.key ? a.key < b.key
                                      : ComesFirst(names + a.offset, names + b.offset);
              });
    known.indexed = true;
  }

  std::mutex mutex;
  // By the directory's identity.
  std::unordered_map<std::string, Directory> directories;
  bool scanned = false;               // a scan has been opened
  std::unique_ptr<EntriesRead> kept;  // the last reading that Search kept, for the scan
  struct stat keptStatus {};          // the stamp of the directory it read
};

FoldedLookup& Lookup() {
  static FoldedLookup lookup;
  return lookup;
}

// Points the native `name`, relative to the held folder `at`, at the entry that Windows would
// take for it: itself when an entry of exactly that name exists or when no entry equals it
// folded, else its first folded twin (which has the same length, so it always fits). True when
// an entry exists under the result.
bool ResolveEntry(int at, char (&name)[kPathSize]) {
  struct stat status;
  if (fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // The twin is looked for in the directory that the name's own directory part leads to.
  const std::size_t directoryLength = FolderPartLength(name);
  if (name[directoryLength] == '\0') return false;
  std::string found(name + directoryLength);
  if (!Lookup().Find(LookupFolder{at, std::string(name, directoryLength)}, found)) return false;
  std::memcpy(name + directoryLength, found.data(), found.size());
  return true;
}

// Whether anything is there that could not be opened, from the error of the open that failed.
OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OpenFailure::kAbsent;
    case ENXIO:  // a socket, or a device without its driver
      return OpenFailure::kSpecial;
    case EMFILE:  // the process's table of descriptors is full
    case ENFILE:  // the system's
      return OpenFailure::kNoDescriptor;
    default:
      return OpenFailure::kCannotOpen;
  }
}

// The native form of `name` of `folder`, whose joined path must fit as a path given whole
// would; false where it does not or the folder is not held, with `failure` and errno telling
// why: a folder that could not be opened fails each of its files as its own opening failed.
bool NativeName(const Folder& folder, const char* name, char (&native)[kPathSize],
                OpenFailure& failure) {
  failure = OpenFailure::kAbsent;
  if (!posix::Reach(folder, name)) {
    if (errno != 0) failure = FailureOf(errno);
    return false;
  }
  return ToNativePath(name, native);
}

// Opens for reading, without waiting, the regular file `given` of `folder`, or its folded twin
// when no entry has exactly that name; `name` gets the native form of what was opened. The
// descriptor, with `status` from the fstat that checked its type; or -1 and `failure`, errno then
// telling the call that failed (0 where none did: a path that does not fit, a directory, a
// special file).
int OpenRegularFile(const Folder& folder, const char* given, char (&name)[kPathSize],
                    struct stat& status, OpenFailure& failure) {
  if (!NativeName(folder, given, name, failure)) return -1;
  const int at = static_cast<int>(folder.Handle());
  // Never waits: a FIFO without a writer opens at once, and is then refused for its type.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(at, name, kFlags);
  // A dangling link of exactly that name is an entry that cannot be opened: no fallback.
  if (fd < 0 && errno == ENOENT) {
    const bool twinTried = ResolveEntry(at, name);
    if (twinTried) fd = openat(at, name, kFlags);
    // The search for a twin that is not there leaves its own errno: the name's is the reason,
    // unless the directory could not even be read for want of a descriptor, which the caller
    // must not take for a missing file (before the search errno was ENOENT, and only a failed
    // call of the search changed it).
    if (!twinTried && errno != EMFILE && errno != ENFILE) errno = ENOENT;
  }
  if (fd < 0) {
    failure = FailureOf(errno);
    return -1;
  }
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    const int error = known ? 0 : errno;  // a directory or a special file: no call failed
    failure = !known                    ? OpenFailure::kCannotOpen
              : S_ISDIR(status.st_mode) ? OpenFailure::kAbsent
                                        : OpenFailure::kSpecial;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The stream that reads the descriptor OpenRegularFile gave; nullptr (and the descriptor closed,
// `failure` kCannotOpen) when none can be made.
std::FILE* StreamOf(int fd, OpenFailure& failure) {
  // A stream reads as a blocking descriptor would, whatever the file system.
  std::FILE* file = nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "rb");
  if (file == nullptr) {
    // No memory for the stream is a shortage, not a file that cannot be read.
    const bool noMemory = errno == ENOMEM;
    close(fd);
    if (noMemory) throw std::bad_alloc();
    failure = OpenFailure::kCannotOpen;
  }
  return file;
}

// Puts the entries in the order that a scan delivers them: "." and ".." first, in that order; then
// the NTFS order, which the keys decide unless the names share their first 8 bytes once folded.
void SortForScan(EntriesRead& read) {
  const char* names = read.names.data();
  const auto dots =
      std::partition(read.items.begin(), read.items.end(),
                     [&](const EntriesRead::Item& a) { return IsDotOrDotDot(names + a.offset); });
  std::sort(read.items.begin(), dots, [&](const EntriesRead::Item& a, const EntriesRead::Item& b) {
    return std::strcmp(names + a.offset, names + b.offset) < 0;
  });
  std::sort(dots, read.items.end(), [&](const EntriesRead::Item& a, const EntriesRead::Item& b) {
    if (a.key != b.key) return a.key < b.key;
    return CompareEntryNames(names + a.offset, names + b.offset) < 0;
  });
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

// The matching names, read whole when the scan opens and delivered in the NTFS order.
struct DirScan::Impl : EntriesRead {
  std::size_t next = 0;
};

DirScan::DirScan() = default;
DirScan::~DirScan() = default;

bool DirScan::Open(const Folder& folder, const char* namePattern) {
  impl.reset();
  error = 0;
  if (!posix::Reach(folder, namePattern)) {
    error = errno;
    return false;
  }
  const int at = static_cast<int>(folder.Handle());
  auto scan = std::make_unique<Impl>();
  struct stat status;
  const bool wholeFolder = std::strcmp(namePattern, "*.*") == 0 && fstat(at, &status) == 0;
  if (!Lookup().TakeKept(wholeFolder ? &status : nullptr, *scan) &&
      !ReadEntries(LookupFolder{at, ""}.Open(), namePattern, *scan)) {
    error = errno;
    return false;
  }
  SortForScan(*scan);
  impl = std::move(scan);
  return true;
}

bool DirScan::Next(DirEntry& entry) {
  if (impl == nullptr || impl->next >= impl->items.size()) return false;
  const EntriesRead::Item& item = impl->items[impl->next++];
  // The names lie in the order the system gave them, the items in the sorted one: a name a few
  // entries ahead is asked for now, so that its cache miss does not stall the caller later
  // (100,000 entries: 8 ms sooner).
  constexpr std::size_t kAhead = 8;
  if (impl->next + kAhead < impl->items.size()) {
    VESTRAL_PREFETCH(impl->names.data() + impl->items[impl->next + kAhead].offset);
  }
  // Every name was checked to fit when it was read.
  CopyText(entry.name, impl->names.data() + item.offset);
  entry.isDirectory = item.isDirectory;
  entry.isSpecial = item.isSpecial;
  entry.isExact = true;  // names are bytes: every one is its own spelling
  return true;
}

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

bool Folder::Hold() {
  char native[kPathSize];
  ToNativePath(path, native);  // it fits as `path` does
  // Readable, so that it can be locked (a descriptor of O_PATH cannot); a folder that may only
  // be passed through cannot be read either, and is held all the same. Without a descriptor,
  // each file of it fails as the opening did.
  const char* name = native[0] == '\0' ? "." : native;
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(name, kDirectoryHandle);
  handle = fd;
  if (fd < 0) openError = errno;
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
  return ToNativePath(directoryPath, native) && fstat(static_cast<int>(handle), &held) == 0 &&
         stat(native[0] == '\0' ? "." : native, &named) == 0 && S_ISDIR(named.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::FILE* OpenForReading(const Folder& folder, const char* name, OpenFailure* failure,
                          char (*opened)[kTextSize], int* error) {
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  if (error != nullptr) *error = 0;
  char native[kPathSize];
  struct stat status;
  const int fd = OpenRegularFile(folder, name, native, status, why);
  std::FILE* file = fd < 0 ? nullptr : StreamOf(fd, why);
  if (file == nullptr && error != nullptr) *error = errno;
  if (file != nullptr && opened != nullptr) CopyText(*opened, native);
  return file;
}

bool SizeOf(const Folder& folder, const char* name, std::uint64_t& size) {
  char native[kPathSize];
  OpenFailure failure;
  if (!NativeName(folder, name, native, failure)) return false;
  // The type and the size alone, as cached: asked for its times, the system marks each file's as
  // looked at, a write to it, which the thread that reads the file meets again; and a network
  // file system would ask its server.
  struct statx status;
  if (statx(static_cast<int>(folder.Handle()), native, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE,
            &status) != 0 ||
      (status.stx_mask & (STATX_TYPE | STATX_SIZE)) != (STATX_TYPE | STATX_SIZE) ||
      !S_ISREG(status.stx_mode)) {
    return false;
  }
  size = status.stx_size;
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
  return Nanoseconds(now);
}

bool File::Open(const Folder& directory, const char* name, OpenFailure& failure) {
  Close();
  char native[kPathSize];
  struct stat status;
  const int fd = OpenRegularFile(directory, name, native, status, failure);
  openError = fd < 0 ? errno : 0;
  if (fd < 0) {
    // A dangling link of the name as given (not a twin's) is there all the same.
    char given[kPathSize];
    if (failure == OpenFailure::kAbsent && ToNativePath(name, given) &&
        fstatat(static_cast<int>(directory.Handle()), given, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      failure = OpenFailure::kCannotOpen;
    }
    return false;
  }
  handle = fd;
  size = static_cast<std::uint64_t>(status.st_size);
  changed = Nanoseconds(status.st_ctim);
  device = static_cast<std::uint64_t>(status.st_dev);
  inode = static_cast<std::uint64_t>(status.st_ino);
  JoinPath(path, directory.Path(), name);
  return true;
}

bool File::SameFileAs(const File& other) const {
  return handle >= 0 && other.handle >= 0 && device == other.device &&
         (inode == other.inode || !posix::NumbersStay(static_cast<int>(handle))) &&
         size == other.size && changed == other.changed;
}

bool posix::Reach(const Folder& folder, const char* name) {
  // The name as the folder's path would spell it must fit, though the held folder is asked.
  char joined[kPathSize];
  errno = 0;
  if (!folder.Fits() || !JoinPath(joined, folder.Path(), name)) return false;
  errno = folder.OpenError();
  return folder.Handle() >= 0;
}

FileAccess AccessOf(std::FILE* file) {
  FileAccess access;
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return access;
  access.known = true;
  access.bits = status.st_mode & 0777;
  access.owner = status.st_uid;
  access.group = status.st_gid;
  return access;
}

FileIdentity posix::IdentityOfStatus(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = status.st_dev;
  identity.index = status.st_ino;
  identity.size = static_cast<unsigned long long>(status.st_size);
  identity.written = Nanoseconds(status.st_mtim);
  return identity;
}

FileIdentity IdentityOf(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return FileIdentity{};
  FileIdentity identity = posix::IdentityOfStatus(status);
  if (!posix::NumbersStay(fileno(file))) identity.index = 0;
  return identity;
}

bool TakeOwnFileTable() {
#if defined(CLONE_FILES) && !VESTRAL_THREAD_SANITIZER
  return unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

bool posix::NumbersStay(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return true;
  constexpr unsigned long kFuse = 0x65735546, kFat = 0x4d44, kExfat = 0x2011BAB0;
  const auto type = static_cast<unsigned long>(system.f_type);
  return type != kFuse && type != kFat && type != kExfat;
}

bool File::ChangedSinceOpen() const {
  struct stat status;
  return fstat(static_cast<int>(handle), &status) != 0 ||
         static_cast<std::uint64_t>(status.st_size) != size ||
         Nanoseconds(status.st_ctim) != changed;
}

long long File::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  for (;;) {
    const ssize_t got = pread(static_cast<int>(handle), bytes, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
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

bool IsNullDevice(const char* path) {
  char native[kPathSize];
  struct stat status;
  struct stat null;
  return ToNativePath(path, native) && stat(native, &status) == 0 && S_ISCHR(status.st_mode) &&
         stat("/dev/null", &null) == 0 && status.st_rdev == null.st_rdev;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

}  // namespace vestral::platform
