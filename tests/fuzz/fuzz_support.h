// fuzz_support.h - what the fuzz targets share: a scratch directory, files written from bytes,
// and a silenced standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vestral::fuzzing {

// A fresh directory for the whole fuzzing run, ending in '/'.
inline const std::string& ScratchDirectory() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vestral-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static const std::string made = pattern;
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(made, error);
    });
    return pattern + "/";
  }();
  return path;
}

inline void WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::abort();
  }
}

// Reports a broken property and ends the run, so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// The tool prints a message for every fault it finds; the fuzzer reports on standard error.
inline void SilenceStandardOutput() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace vestral::fuzzing
