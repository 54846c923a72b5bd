// console.h - standard output as the run's messages reach it.
#pragma once

#include <cstddef>

namespace vestral::platform {

// Sets standard output up for the run's messages, once, before the first: what is buffered is
// written out however the run ends, an interrupt from the console included on Windows.
void PrepareStandardOutput();

// Hands one message, formatted whole, to standard output: on a console it reaches the screen at
// once in one write, whole and in order with the messages before it; to a file or a pipe it is
// buffered. False when it could not be written (a closed output, say), which loses the message
// and nothing else.
bool WriteStandardOutput(const char* text, std::size_t length);

}  // namespace vestral::platform
