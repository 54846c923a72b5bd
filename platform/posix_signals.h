// posix_signals.h - internal to the POSIX layer: the handlers that SettleSignals installs, each
// beside the state it serves.
#pragma once

#include "platform/signals.h"

namespace vestral::platform::posix {

// The interrupts whose handler removes an armed temporary file (temp_file_posix.cpp).
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Installs that handler for each interrupt the process does not ignore.
void InstallInterruptHandlers();

// Installs the SIGBUS handler of the file views (folder_posix.cpp); views are used from then on.
void InstallBusHandler(UnreadableFileEnd end);

}  // namespace vestral::platform::posix
