// fuse_image.cpp - FAT and exFAT images mounted through FUSE with the system's own tools.
#include "tests/support/fuse_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vestral::testing {
namespace {

bool OnPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The first line a command prints, without its line end.
std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
      line = buffer.data();
    }
    pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

FuseImage::FuseImage(Kind kind, unsigned megabytes) {
  const bool fat = kind == Kind::kFat;
  const char* const tools[] = {fat ? "mkfs.vfat" : "mkfs.exfat",
                               fat ? "fusefat" : "mount.exfat-fuse", "fusermount"};
  for (const char* tool : tools) {
    if (!OnPath(tool)) {
      whyNot = std::string(tool) + " is not installed";
      return;
    }
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    whyNot = "/dev/fuse cannot be opened here";
    return;
  }
  const std::string image = work.PathOf("image");
  mountPoint = work.PathOf("mnt/");
  work.MakeDirectory("mnt");
  if (!Run("truncate -s " + std::to_string(megabytes) + "M '" + image + "'", "truncate")) return;
  if (fat) {
    if (!Run("mkfs.vfat '" + image + "'", "mkfs.vfat")) return;
    if (!Run("fusefat -o rw+ '" + image + "' '" + mountPoint + "'", "fusefat")) return;
  } else {
    if (!Run("mkfs.exfat '" + image + "'", "mkfs.exfat")) return;
    // Run as root, exfat-fuse asks FUSE for a block device.
    loopDevice = FirstLineOf("losetup -f --show '" + image + "' 2>/dev/null");
    if (loopDevice.empty()) {
      whyNot = "no loop device for the exFAT image (losetup refused)";
      return;
    }
    if (!Run("mount.exfat-fuse '" + loopDevice + "' '" + mountPoint + "'", "mount.exfat-fuse")) {
      return;
    }
  }
  mounted = true;
}

FuseImage::~FuseImage() { Unmount(); }

bool FuseImage::Run(const std::string& command, const char* what) {
  // The tools talk on both streams even when all is well.
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
  whyNot = std::string(what) + " failed";
  return false;
}

void FuseImage::Unmount() {
  if (mounted) {
    // A file system still busy for a moment (a run just ended) is let go lazily.
    if (std::system(("fusermount -u '" + mountPoint + "' >/dev/null 2>&1").c_str()) != 0) {
      std::system(("fusermount -u -z '" + mountPoint + "' >/dev/null 2>&1").c_str());
    }
    mounted = false;
  }
  if (!loopDevice.empty()) {
    std::system(("losetup -d '" + loopDevice + "' >/dev/null 2>&1").c_str());
    loopDevice.clear();
  }
}

}  // namespace vestral::testing
