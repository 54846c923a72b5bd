// posix_signals.h - internal to the POSIX layer: the handlers that SettleSignals installs, each
// beside the state it serves, and what the folder's files and the new list's file share.
#pragma once

#include "platform/signals.h"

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

}  // namespace vestral::platform::posix
