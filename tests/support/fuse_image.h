// fuse_image.h - a small FAT or exFAT file system, made in an image file and mounted through FUSE
// for the life of one test: the file systems of USB sticks, which lack hard links, a no-replace
// rename, permissions and times finer than a second.
#pragma once

#include <string>

#include "tests/support/sandbox.h"

namespace vestral::testing {

class FuseImage {
 public:
  enum class Kind {
    kFat,    // FAT16 through fusefat, on the image file itself
    kExfat,  // exFAT through exfat-fuse, which takes a block device: the image on a loop device
  };

  // Makes an image of `megabytes`, formats it and mounts it; Mounted() tells whether that worked.
  explicit FuseImage(Kind kind, unsigned megabytes = 64);
  ~FuseImage();  // unmounts, then removes the image
  FuseImage(const FuseImage&) = delete;
  FuseImage& operator=(const FuseImage&) = delete;

  bool Mounted() const { return mounted; }
  // Why the image is not mounted, for the skip message: a tool or /dev/fuse missing, a refusal.
  const std::string& WhyNot() const { return whyNot; }
  // The mount point, ending in '/'.
  const std::string& Path() const { return mountPoint; }

 private:
  bool Run(const std::string& command, const char* what);
  void Unmount();

  TempDir work;  // holds the image and the mount point
  std::string mountPoint;
  std::string loopDevice;  // exFAT: the loop device the image is attached to
  bool mounted = false;
  std::string whyNot;
};

}  // namespace vestral::testing
