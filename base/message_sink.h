// message_sink.h - what the run's messages pass on their way out: a line that another part of the
// run keeps on the same terminal steps around them.
#pragma once

#include <string>

namespace vestral {

// The run prints every message through one Print (ListUpdater::Print), which asks the sink in
// place, if any, around each message. The refresh phase's progress display is one.
class MessageSink {
 public:
  virtual ~MessageSink() = default;

  // Standard output is the sink's own terminal: around a message there, BeforeMessage, and once
  // the message is out on the terminal, its stream flushed, AfterMessage.
  virtual bool SharesOutput() const = 0;
  virtual void BeforeMessage() = 0;
  // `endedRow`: the message ended its row, so a line may be drawn below it.
  virtual void AfterMessage(bool endedRow) = 0;
  // Writes a whole line to standard error, terminal or not, from the thread that prints the
  // messages.
  virtual void WriteAside(const std::string& bytes) = 0;
};

}  // namespace vestral
