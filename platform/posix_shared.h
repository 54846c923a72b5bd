// posix_shared.h - internal to the POSIX layer: what its files share, the handlers that
// SettleSignals installs (each beside the state it serves) and the folder's checks and identities
// that the new list's file uses too.
#pragma once

#include "platform/folder.h"
#include "platform/signals.h"

struct stat;

namespace vestral::platform::posix {

// The interrupts whose handler removes an armed temporary file (temp_file_posix.cpp).
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Installs that handler for each interrupt the process does not ignore.
void InstallInterruptHandlers();

// Installs the SIGBUS handler of the file views (folder_posix.cpp); views are used from then on.
void InstallBusHandler(UnreadableFileEnd end);

// Whether the file system of `fd` keeps a file's number while the file lives (folder_posix.cpp).
// FAT and exFAT (in the kernel or through FUSE) and every file system in user space may number a
// file afresh once they have forgotten it, even, under memory pressure, one that is open: there a
// file is known again by what else it shows.
bool NumbersStay(int fd);

// True when `folder` is held and `name` joined to its path fits the platform's limit, so that the
// name may be looked up in it. False otherwise, with errno the system's error number of the
// folder's opening, or 0 where the path does not fit (folder_posix.cpp).
bool Reach(const Folder& folder, const char* name);

// The identity that `status` tells of a file, its number as the system gives it (folder_posix.cpp).
FileIdentity IdentityOfStatus(const struct stat& status);

}  // namespace vestral::platform::posix
