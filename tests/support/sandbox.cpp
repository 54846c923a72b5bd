// sandbox.cpp - temporary directories for tests.
#include "tests/support/sandbox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vestral::testing {
namespace fs = std::filesystem;

// Gives a test its own directory under the system's temporary one and resolves the helpers'
// relative names against it. The constructor tries names made of a clock reading and a counter
// shared by the whole process until one is new; the destructor removes the tree.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    std::ostringstream name;
    name << "vestral-test-" << std::hex << stamp << "-" << counter++;
    const fs::path candidate = fs::temp_directory_path() / name.str();
    std::error_code error;
    // create_directory returns false for a directory that already exists, so a name in use leads
    // to the next counter value instead of a shared directory.
    if (fs::create_directory(candidate, error)) {
      path = candidate.generic_string() + "/";
      return;
    }
  }
}

TempDir::~TempDir() {
  const char* keep = std::getenv("VESTRAL_KEEP_TEST_DIRS");
  if (keep != nullptr && std::string(keep) == "1") return;
  std::error_code error;
  // With an error code, a failed removal does not throw out of the destructor.
  fs::remove_all(path, error);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const fs::path file = fs::path(path) / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TempDir::MakeDirectory(const std::string& relative) const {
  fs::create_directories(fs::path(path) / relative);
}

std::string TempDir::Read(const std::string& relative) const {
  std::error_code error;
  if (!fs::is_regular_file(fs::path(path) / relative, error)) return "";
  std::ifstream in(fs::path(path) / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return fs::exists(fs::symlink_status(fs::path(path) / relative, error));
}

std::vector<std::string> TempDir::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(fs::path(path) / relative, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vestral::testing
