// floor_loop.cpp - the floor under a run over a directory of small files: what the system calls
// alone cost, with no list and no output, and with the checksum where asked. vestral's times are
// stated as ratios to it.
//   floor_loop DIR [THREADS [MODE]]   readdir, then for every regular entry openat, fstat, pread to
//                                     the end and close; THREADS (default 1) share the entries,
//                                     each claiming the next one, as the tool's pool does.
//   MODE  bare     (the default) the threads share the process's one table of open files, and
//                  nothing is done with the bytes read
//         crc      the same, each file's CRC-32 taken as it is read
//         own-crc  each thread first takes a table of open files of its own (unshare), then
//                  as crc: no lock on one shared table paces the opens and closes
// The CRC is ISA-L's crc32_gzip_refl where the bench was built with it (VESTRAL_HAVE_ISAL), else
// the tool's own best kernel: the fastest this CPU offers either way.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef VESTRAL_HAVE_ISAL
#include <isa-l/crc.h>
#else
#include "refresh/engine/crc32.h"
#endif

namespace {

// The CRC-32 of the bytes so far (0 for none) with `length` more.
std::uint32_t Crc(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
#ifdef VESTRAL_HAVE_ISAL
  return crc32_gzip_refl(crc, bytes, length);
#else
  std::uint32_t running = ~crc;
  vestral::Crc32Update(bytes, static_cast<std::uint32_t>(length), running);
  return ~running;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_loop DIR [THREADS [bare|crc|own-crc]]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::string mode = argc > 3 ? argv[3] : "bare";
  const bool crc = mode == "crc" || mode == "own-crc";
  const bool ownTable = mode == "own-crc";
  if (threads < 1 || (!crc && mode != "bare")) {
    std::fprintf(stderr, "floor_loop: THREADS from 1 up, MODE bare, crc or own-crc\n");
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (dir == nullptr) return 1;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  const int at = dirfd(dir);

  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long long> total{0};
  std::atomic<std::uint32_t> mixed{0};  // every CRC, so that none can be left out
  std::atomic<int> unshareError{0};
  const auto work = [&] {
    // The held directory's descriptor is copied into the new table.
    if (ownTable && unshare(CLONE_FILES) != 0) unshareError = errno;
    std::vector<unsigned char> block(1 << 20);
    unsigned long long bytes = 0;
    std::uint32_t sums = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
      const int fd = openat(at, names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat status;
      if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        off_t offset = 0;
        std::uint32_t sum = 0;
        for (ssize_t got; (got = pread(fd, block.data(), block.size(), offset)) > 0;) {
          if (crc) sum = Crc(sum, block.data(), static_cast<std::size_t>(got));
          offset += got;
          // A short read that ends at the size is the end, as the tool takes it.
          if (static_cast<std::size_t>(got) < block.size() && offset == status.st_size) break;
        }
        bytes += static_cast<unsigned long long>(offset);
        sums ^= sum;
      }
      close(fd);
    }
    total += bytes;
    mixed ^= sums;
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
  // The main thread works too, in the table it shares with nobody once the others have their own.
  work();
  for (std::thread& helper : helpers) helper.join();
  closedir(dir);
  if (unshareError != 0) {
    std::fprintf(stderr, "floor_loop: unshare(CLONE_FILES): %s\n", std::strerror(unshareError));
    return 1;
  }
  std::printf("%zu entries, %llu bytes, %s, CRCs mixed %08x\n", names.size(), total.load(),
              mode.c_str(), static_cast<unsigned>(mixed.load()));
  return 0;
}
