// thread_signals_win32.cpp - Windows sends a console's Ctrl+C to a thread of its own, so no thread
// needs a mask.
#include "platform/thread_signals.h"

namespace vestral::platform {

RunEndingSignalsHeld::RunEndingSignalsHeld() = default;
RunEndingSignalsHeld::~RunEndingSignalsHeld() = default;

}  // namespace vestral::platform
