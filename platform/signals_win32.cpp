// signals_win32.cpp - Windows has no signals to settle: a closed pipe and a full disk fail the
// write, and the console's control handler, which removes an armed temporary file, is added to
// the system's list with the first such file.
#include "platform/signals.h"

namespace vestral::platform {

void SettleSignals(UnreadableFileEnd /*end*/) {}

InterruptsHeld::InterruptsHeld() = default;
InterruptsHeld::~InterruptsHeld() = default;

}  // namespace vestral::platform
