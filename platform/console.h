// console.h - standard output as the run's messages reach it.
#pragma once

namespace vestral::platform {

// Sets standard output up for the run's messages, once, before the first: on a console each
// message reaches it in one write as it is printed, whole and in order; to a file or a pipe the
// messages are buffered; and what is buffered is written out however the run ends, an interrupt
// from the console included on Windows. Every message stays one formatted print at its call site.
void PrepareStandardOutput();

}  // namespace vestral::platform
