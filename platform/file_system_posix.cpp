// file_system_posix.cpp - the file-system services from POSIX calls, with the Windows behaviours
// that the callers rely on:
// - '\' separates path components like '/': it is turned into '/' before the OS is asked.
// - DirScan: "." and ".." come first, as directories, when the pattern matches them ("*.*"
//   always does); the other matching names follow sorted as NTFS sorts them; symbolic links are
//   followed, and a dangling one comes as a file. Open fails when the directory cannot be read or
//   nothing matches.
// - OpenForReading, RenameNoReplace and TempFile::Replace find a name the way a
//   case-insensitive file system does: the exact name when such an entry exists, else the first
//   entry, in enumeration order, that equals it with 'A'-'Z' folded. So a list made on Windows
//   still finds "Readme.TXT" as "readme.txt", and replacing "movra32.lst" replaces the
//   "MOVRA32.LST" that was read instead of leaving a twin beside it.
// - Only regular files are opened for reading, links followed: never a directory, and never a
//   FIFO, a device or a socket, which may block the open or the reads, or never end. The open
//   itself does not wait (O_NONBLOCK), and the type is checked on the descriptor it gave.
// - RenameNoReplace never replaces anything.
// - Shared access needs nothing: POSIX opens deny nobody.
// - A path that does not fit kPathSize fails the call; it is never cut.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "platform/file_system.h"
#include "platform/posix_paths.h"
#include "platform/wildcard.h"

namespace vestral::platform {
namespace posix {

bool ToNativePath(const char* path, char (&native)[kPathSize]) {
  if (!CopyText(native, path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::replace(native, native + std::strlen(native), '\\', '/');
  return true;
}

}  // namespace posix

using posix::ResolveEntry;
using posix::ToNativePath;

namespace {

// Length of the directory part of a native path: everything up to and including the last '/'.
std::size_t DirectoryLength(const char* native) {
  const char* slash = std::strrchr(native, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - native) + 1;
}

// What the OS is asked for a directory part: the current directory when it is empty.
std::string DirectoryToOpen(const std::string& directory) {
  return directory.empty() ? std::string(".") : directory;
}

std::string FoldedKey(const char* name) {
  std::string key(name);
  for (char& c : key) c = FoldLower(c);
  return key;
}

// The lookup behind the folded fallback, one per directory and run, so that a run with many
// missing names stays linear. Its answers stay right while the directory changes during the
// run: a found name is checked to exist still, and a miss rebuilds the index when the
// directory's stamp changed since the build, or when the directory changed so shortly before
// the build that a later change could carry the same time stamp. Rebuilds for that reason stop
// one tick after the directory's last change, so a run stays linear.
class FoldedIndexes {
 public:
  // Puts in `name` the first entry of `directory`, in enumeration order, that equals `name`
  // with 'A'-'Z' folded. False when there is none.
  bool Find(const std::string& directory, std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      Index& index = indexes[directory];
      struct stat status;
      if (stat(DirectoryToOpen(directory).c_str(), &status) != 0) return false;
      const bool indexCurrent = index.built && SameStamp(index.status, status);
      if (!indexCurrent && ProbeSpellings(directory, status, index, name)) return true;
      if (!indexCurrent && index.probed) return false;
      bool rebuilt = false;
      if (!indexCurrent) {
        Build(directory, index);
        rebuilt = true;
      }
      for (;;) {
        const auto found = index.byFoldedName.find(FoldedKey(name.c_str()));
        struct stat entry;
        if (found != index.byFoldedName.end() &&
            lstat((directory + found->second).c_str(), &entry) == 0) {
          name = found->second;
          return true;
        }
        // A fresh index is the answer; an older one only while its stamp can be trusted.
        if (rebuilt || (found == index.byFoldedName.end() && !index.racy)) return false;
        Build(directory, index);
        rebuilt = true;
      }
    } catch (const std::bad_alloc&) {
      // Without memory for the index there is no fallback; the exact name alone counts.
    }
    return false;
  }

 private:
  struct Index {
    bool built = false;
    bool racy = false;             // the directory changed within a time-stamp tick of the build
    bool probed = false;           // set by ProbeSpellings when its answer stands
    std::uint64_t probesUsed = 0;  // spellings tried in this directory so far
    struct stat status;            // the directory's identity and times when it was read
    std::unordered_map<std::string, std::string> byFoldedName;  // folded name -> first entry
  };

  // A name with few letters has few spellings: trying each of them costs less than reading a
  // large directory whole. The spellings are tried in the order in which the scan would deliver
  // them (upper case before lower, from the left), so the first that exists is the entry the
  // index would give. Tried only while the tries stay within a share of the directory's size
  // (for this lookup and for the run), so that a run with many missing names stays linear; after
  // that the index answers. Sets `index.probed` when its answer stands, found or not.
  static bool ProbeSpellings(const std::string& directory, const struct stat& status, Index& index,
                             std::string& name) {
    index.probed = false;
    std::size_t letters[64];
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (FoldLower(name[i]) != FoldUpper(name[i])) {
        if (count == sizeof letters / sizeof letters[0]) return false;
        letters[count++] = i;
      }
    }
    // About one try for every two entries the directory may hold.
    const std::uint64_t affordable =
        std::max<std::uint64_t>(64, static_cast<std::uint64_t>(status.st_size) / 64);
    if (count >= 40 || (std::uint64_t{1} << count) > affordable ||
        index.probesUsed + (std::uint64_t{1} << count) > 4 * affordable) {
      return false;
    }
    // Only a directory that can be read has entries to find, as for the index.
    const int dir = open(DirectoryToOpen(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    index.probesUsed += std::uint64_t{1} << count;
    std::string spelling = name;
    bool found = false;
    for (std::uint64_t variant = 0; variant < (std::uint64_t{1} << count) && !found; ++variant) {
      for (std::size_t j = 0; j < count; ++j) {
        const char c = spelling[letters[j]];
        const bool lower = ((variant >> (count - 1 - j)) & 1u) != 0;
        spelling[letters[j]] = lower ? FoldLower(c) : FoldUpper(c);
      }
      struct stat entry;
      found = fstatat(dir, spelling.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    }
    close(dir);
    index.probed = true;
    if (found) name = spelling;
    return found;
  }

  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static bool SameStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
  }

  static void Build(const std::string& directory, Index& index) {
    index.built = false;
    index.byFoldedName.clear();
    DIR* dir = opendir(DirectoryToOpen(directory).c_str());
    if (dir == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (fstat(dirfd(dir), &index.status) != 0) {
      closedir(dir);
      return;
    }
    // ctime, unlike mtime, cannot be set by anyone, so it tells truly when the directory last
    // changed. Times with nanoseconds come in ticks of the kernel's coarse clock (10 ms at
    // most); times in whole seconds from file systems with 1 s or 2 s ticks.
    const bool fineTimes = index.status.st_ctim.tv_nsec != 0 && index.status.st_mtim.tv_nsec != 0;
    const long long tick = fineTimes ? 50'000'000LL : 3'000'000'000LL;
    const long long sinceChange =
        (static_cast<long long>(now.tv_sec) - index.status.st_ctim.tv_sec) * 1'000'000'000LL +
        (now.tv_nsec - index.status.st_ctim.tv_nsec);
    index.racy = sinceChange < tick && sinceChange > -tick;
    try {
      while (const dirent* entry = readdir(dir)) {
        const auto inserted =
            index.byFoldedName.emplace(FoldedKey(entry->d_name), std::string(entry->d_name));
        // Names equal but for case are enumerated in the order of their raw bytes.
        if (!inserted.second && std::strcmp(entry->d_name, inserted.first->second.c_str()) < 0) {
          inserted.first->second = entry->d_name;
        }
      }
    } catch (...) {
      closedir(dir);
      index.byFoldedName.clear();
      throw;
    }
    closedir(dir);
    index.built = true;
  }

  std::mutex mutex;
  std::unordered_map<std::string, Index> indexes;  // by directory part, as the callers spell it
};

FoldedIndexes& Indexes() {
  static FoldedIndexes indexes;
  return indexes;
}

}  // namespace

bool posix::ResolveEntry(char (&path)[kPathSize]) {
  struct stat status;
  if (lstat(path, &status) == 0) return true;
  if (errno != ENOENT) return false;
  const std::size_t directoryLength = DirectoryLength(path);
  if (path[directoryLength] == '\0') return false;
  try {
    std::string name(path + directoryLength);
    if (!Indexes().Find(std::string(path, directoryLength), name)) {
      errno = ENOENT;
      return false;
    }
    std::memcpy(path + directoryLength, name.data(), name.size());
    return true;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

void posix::SyncDirectoryOf(const char* native) {
  // Without taking memory: it comes after the rename, which must not be reported as failed.
  char directory[kPathSize];
  const std::size_t length = DirectoryLength(native);
  if (length == 0) {
    CopyText(directory, ".");
  } else {
    std::memcpy(directory, native, length);
    directory[length] = '\0';
  }
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a directory; the rename has happened all the same.
  fsync(fd);
  close(fd);
}

namespace {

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

}  // namespace

// The matching names, read whole when the scan opens and delivered in the NTFS order.
struct DirScan::Impl {
  struct Item {
    std::uint64_t key;     // the name's first 8 bytes folded, the first byte highest
    std::uint32_t offset;  // of the name in `names`
    bool isDirectory;
    bool isSpecial;
  };
  std::vector<char> names;  // the names, each followed by its NUL
  std::vector<Item> items;
  std::size_t next = 0;
};

DirScan::DirScan() = default;
DirScan::~DirScan() = default;

bool DirScan::Open(const char* pattern) {
  impl.reset();
  char native[kPathSize];
  if (!ToNativePath(pattern, native)) return false;
  const std::size_t directoryLength = DirectoryLength(native);
  const char* namePattern = native + directoryLength;
  const std::string directory = DirectoryToOpen(std::string(native, directoryLength));

  std::unique_ptr<Impl> scan(new (std::nothrow) Impl);
  if (scan == nullptr) return false;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  try {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        ok = errno == 0;
        break;
      }
      const std::size_t length = std::strlen(entry->d_name);
      if (length >= kTextSize || !WildcardMatch(namePattern, entry->d_name)) continue;
      bool isDirectory = true;
      bool isSpecial = false;
      if (!IsDotOrDotDot(entry->d_name)) {
        switch (entry->d_type) {
          case DT_DIR:
          case DT_REG:
            isDirectory = entry->d_type == DT_DIR;
            break;
          case DT_FIFO:
          case DT_CHR:
          case DT_BLK:
          case DT_SOCK:
            isDirectory = false;
            isSpecial = true;
            break;
          default: {
            // A link, or a file system that does not tell: follow it; a dangling link is a file.
            struct stat status;
            const bool known = fstatat(dirfd(dir), entry->d_name, &status, 0) == 0;
            isDirectory = known && S_ISDIR(status.st_mode);
            isSpecial = known && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode);
            break;
          }
        }
      }
      if (scan->names.size() > 0xFFFFFFFFu - kTextSize) {
        ok = false;
        break;
      }
      scan->items.push_back({SortKey(entry->d_name), static_cast<std::uint32_t>(scan->names.size()),
                             isDirectory, isSpecial});
      scan->names.insert(scan->names.end(), entry->d_name, entry->d_name + length + 1);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  closedir(dir);
  if (!ok || scan->items.empty()) return false;

  const char* names = scan->names.data();
  // "." and ".." first, in that order; then the NTFS order, which the keys decide unless the
  // names share their first 8 bytes once folded.
  const auto dots =
      std::partition(scan->items.begin(), scan->items.end(),
                     [&](const Impl::Item& a) { return IsDotOrDotDot(names + a.offset); });
  std::sort(scan->items.begin(), dots, [&](const Impl::Item& a, const Impl::Item& b) {
    return std::strcmp(names + a.offset, names + b.offset) < 0;
  });
  std::sort(dots, scan->items.end(), [&](const Impl::Item& a, const Impl::Item& b) {
    if (a.key != b.key) return a.key < b.key;
    return CompareEntryNames(names + a.offset, names + b.offset) < 0;
  });
  impl = std::move(scan);
  return true;
}

bool DirScan::Next(DirEntry& entry) {
  if (impl == nullptr || impl->next >= impl->items.size()) return false;
  const Impl::Item& item = impl->items[impl->next++];
  // Every name was checked to fit when it was read.
  CopyText(entry.name, impl->names.data() + item.offset);
  entry.isDirectory = item.isDirectory;
  entry.isSpecial = item.isSpecial;
  entry.isExact = true;  // names are bytes: every one is its own spelling
  return true;
}

namespace {

// Opening failed with `error`: whether anything is there that could not be opened.
OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OpenFailure::kAbsent;
    case ENXIO:  // a socket, or a device without its driver
      return OpenFailure::kSpecial;
    default:
      return OpenFailure::kCannotOpen;
  }
}

}  // namespace

int posix::OpenRegularFile(char (&path)[kPathSize], int at, const char* name, std::uint64_t& size,
                           OpenFailure& failure) {
  // Never waits: a FIFO without a writer opens at once, and is then refused for its type.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = at >= 0 ? openat(at, name, kFlags) : open(path, kFlags);
  // A dangling link of exactly that name is an entry that cannot be opened: no fallback.
  if (fd < 0 && errno == ENOENT && ResolveEntry(path)) fd = open(path, kFlags);
  if (fd < 0) {
    failure = FailureOf(errno);
    return -1;
  }
  struct stat status;
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    failure = !known                    ? OpenFailure::kCannotOpen
              : S_ISDIR(status.st_mode) ? OpenFailure::kAbsent
                                        : OpenFailure::kSpecial;
    close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return fd;
}

std::FILE* OpenForReading(const char* path, OpenFailure* failure) {
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  why = OpenFailure::kAbsent;
  char native[kPathSize];
  if (!ToNativePath(path, native)) return nullptr;
  std::uint64_t size = 0;
  const int fd = posix::OpenRegularFile(native, -1, nullptr, size, why);
  if (fd < 0) return nullptr;
  // A stream reads as a blocking descriptor would, whatever the file system.
  std::FILE* file = nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "rb");
  if (file == nullptr) {
    why = OpenFailure::kCannotOpen;
    close(fd);
  }
  return file;
}

bool IsNullDevice(const char* path) {
  char native[kPathSize];
  struct stat status;
  struct stat null;
  return ToNativePath(path, native) && stat(native, &status) == 0 && S_ISCHR(status.st_mode) &&
         stat("/dev/null", &null) == 0 && status.st_rdev == null.st_rdev;
}

bool SameDirectory(const char* first, const char* second) {
  char a[kPathSize];
  char b[kPathSize];
  struct stat statusA;
  struct stat statusB;
  return ToNativePath(first, a) && ToNativePath(second, b) &&
         stat(a[0] == '\0' ? "." : a, &statusA) == 0 &&
         stat(b[0] == '\0' ? "." : b, &statusB) == 0 && S_ISDIR(statusA.st_mode) &&
         statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino;
}

bool EntryExists(const char* path) {
  char native[kPathSize];
  return ToNativePath(path, native) && ResolveEntry(native);
}

bool RenameNoReplace(const char* from, const char* to) {
  char nativeFrom[kPathSize];
  char nativeTo[kPathSize];
  if (!ToNativePath(from, nativeFrom) || !ToNativePath(to, nativeTo)) return false;
  ResolveEntry(nativeFrom);
  // A twin that differs only in case is the same name on Windows.
  if (ResolveEntry(nativeTo)) {
    errno = EEXIST;
    return false;
  }
#if defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>
  if (syscall(SYS_renameat2, AT_FDCWD, nativeFrom, AT_FDCWD, nativeTo, kRenameNoReplace) == 0) {
    return true;
  }
  // Older kernels and some file systems lack the flag; everything else is a real failure.
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // link fails when `to` exists, so nothing is ever replaced.
  if (link(nativeFrom, nativeTo) != 0) return false;
  if (unlink(nativeFrom) != 0) {
    const int error = errno;
    unlink(nativeTo);
    errno = error;
    return false;
  }
  return true;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

}  // namespace vestral::platform
