// make_data.cpp - the bench's data: splitmix64 from a fixed seed gives every size and byte, so
// the data are the same on every machine.
//   make_data file PATH SIZE SEED             one file of SIZE bytes
//   make_data files DIR COUNT SEED [LARGEST]  COUNT files f000000.bin... of 0 to LARGEST bytes
//                                             (default 64 KiB)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
static std::uint64_t state;
static std::uint64_t Next() {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
static bool WriteFile(const std::string& path, std::uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<std::uint64_t> block(1 << 17);
  while (size > 0) {
    const std::uint64_t bytes = size < block.size() * 8 ? size : block.size() * 8;
    for (std::uint64_t word = 0; word * 8 < bytes; ++word) block[word] = Next();
    if (std::fwrite(block.data(), 1, bytes, f) != bytes) return false;
    size -= bytes;
  }
  return std::fclose(f) == 0;
}
int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const std::string mode = argv[1], where = argv[2];
  const std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
  state = std::strtoull(argv[4], nullptr, 10);
  const std::uint64_t largest = argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 64 * 1024;
  if (mode == "file") return WriteFile(where, count) ? 0 : 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%06llu.bin", static_cast<unsigned long long>(i));
    if (!WriteFile(where + name, Next() % (largest + 1))) return 1;
  }
  return 0;
}
