// console.h - the run's standard streams: standard output as the run's messages reach it, and
// standard error as a terminal that a person watches, for the progress line.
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

// True when standard output and standard error are one file, pipe or terminal, so that a line
// on one continues a row that the other left open.
bool StandardStreamsShareFile();

// What the run's standard streams are, asked once.
struct ErrorTerminal {
  bool isTerminal = false;    // standard error is a terminal (a console on Windows)
  bool sharesOutput = false;  // standard output is that same terminal, so its lines cross the line
};

ErrorTerminal ProbeErrorTerminal();

// The width of standard error's terminal in columns; 0 when it does not say.
unsigned ErrorTerminalColumns();

// False while the run is a background job of standard error's terminal, whose screen belongs to
// another program then (and a write may stop the run); true otherwise.
bool ErrorTerminalIsOurs();

// Writes the bytes to standard error at once, past any buffer of the C runtime. A failure is
// passed over: nothing of the run depends on what the terminal shows.
// Standard error need not be a terminal for this: the reason after an ERROR goes there always.
void WriteToErrorTerminal(const char* bytes, std::size_t length);

// The end of a line on standard error, as a text-mode stream ends it: "\n", "\r\n" on Windows.
const char* ErrorLineEnd();

}  // namespace vestral::platform
