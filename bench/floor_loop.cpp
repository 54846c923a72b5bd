// floor_loop.cpp - the floor under a run over a directory of small files: what the system calls
// alone cost, with no checksum, no list and no output. vestral's times are stated as ratios to it.
//   floor_loop DIR [THREADS]   readdir, then for every regular entry openat, fstat, pread to the
//                              end and close; THREADS (default 1) share the entries, each claiming
//                              the next one, as the tool's pool does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_loop DIR [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  DIR* dir = opendir(argv[1]);
  if (dir == nullptr || threads < 1) return 1;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  const int at = dirfd(dir);

  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long long> total{0};
  const auto work = [&] {
    std::vector<unsigned char> block(1 << 20);
    unsigned long long bytes = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
      const int fd = openat(at, names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat status;
      if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        off_t offset = 0;
        for (ssize_t got; (got = pread(fd, block.data(), block.size(), offset)) > 0;) {
          offset += got;
          // A short read that ends at the size is the end, as the tool takes it.
          if (static_cast<std::size_t>(got) < block.size() && offset == status.st_size) break;
        }
        bytes += static_cast<unsigned long long>(offset);
      }
      close(fd);
    }
    total += bytes;
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  closedir(dir);
  std::printf("%zu entries, %llu bytes\n", names.size(), total.load());
  return 0;
}
