// progress_display.h - the progress line on standard error while the refresh phase works, drawn
// by one thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/message_sink.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "refresh/engine/progress_line.h"
#include "refresh/engine/work_counters.h"

namespace vestral {

// Off, it starts no thread, counts nothing and writes nothing. On, once the phase has worked for
// about a second, its thread draws the line of the pass under way on standard error, at most
// about ten times a second, until Stop, which erases it; between the drawings it finds the sizes
// of the pass's files in `folder`, ahead of their reading, for the share done and the time left.
// Standard output is never touched: its bytes are the same with the line or without it.
class ProgressDisplay final : public MessageSink, private WorkPoll {
 public:
  // On when `terminal` is a terminal and `wanted` (VESTRAL_PROGRESS is not 0). With `threads`
  // of 1, the run reads without helpers, and the display's thread is started only once the
  // phase has worked for a second, from the reading thread's tally; else by the first Begin.
  ProgressDisplay(const platform::ErrorTerminal& terminal, bool wanted, unsigned threads,
                  const platform::Folder& folder);
  ~ProgressDisplay();  // Stop
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The pass `stage` begins now: the counters its pool is to count in, or nullptr while the
  // display is off, so that nothing is counted.
  WorkCounters* Begin(ProgressStage stage);
  // Stops the thread, joins it, and erases the line: the terminal shows what it would have
  // shown without the line. The display is off from then on.
  void Stop();

  // Around each message to standard output, from the thread that prints it: where standard
  // output is the line's own terminal, the line is erased before the message and drawn again
  // after it once a message has ended its row: at once when it was last drawn a tenth of a
  // second ago or more, else at the next redraw, so that a stream of messages does not take a
  // line's drawing each.
  void BeforeMessage() override;
  void AfterMessage(bool endedLine) override;
  // Standard output is the line's own terminal, and the line is on: a message must be out on
  // the terminal, its stream flushed, before AfterMessage.
  bool SharesOutput() const override { return on && sharesOutput; }
  // Writes a whole line to standard error, terminal or not, from the thread that prints the
  // messages: the progress line steps aside for it, and comes back below it.
  void WriteAside(const std::string& bytes) override;

 private:
  using Clock = std::chrono::steady_clock;

  void StartThread();
  void Poll(std::uint64_t bytes) override;
  void Run();
  // The sizes found so far of one pass's files, by the display's thread alone.
  struct Sizes {
    bool started = false;
    std::size_t next = 0;     // the next name to look at
    std::uint64_t bytes = 0;  // of the files opened before the look-ups began, and those looked up
    bool done = false;
  };
  // Finds the sizes of more of the pass's files until `until`, outside the mutex.
  void SizeSome(const WorkCounters& counters, Sizes& sizes, Clock::time_point until);
  void DrawNow();  // under the mutex
  // A file of the pass that one thread has been reading for long, or empty; under the mutex.
  std::string LongRead(const WorkCounters& counters, Clock::time_point now);
  void Show(const std::string& bytes);  // WriteLineBytes, for bytes that draw the line

  const platform::Folder& folder;
  const bool sharesOutput;
  const bool sequential;  // no thread reads beside the pass's own
  bool on;
  Clock::time_point phaseStart;  // the first Begin
  std::uint64_t polls = 0;       // since the clock was last looked at
  std::uint64_t polledBytes = 0;
  std::mutex mutex;  // the line, the stage, `stopping`, and the terminal's bytes
  std::condition_variable wake;
  // Set under the mutex; read without it too by the look-ups, which end at once when it is set.
  std::atomic<bool> stopping{false};
  ProgressLine line;
  ProgressStage stage = ProgressStage::kListedFiles;
  bool begun = false;  // a stage has begun
  Clock::time_point stageStart;
  Clock::time_point lastDrawn;  // when bytes that draw the line were last written
  bool rowOpen = false;         // a message has not ended its row: the line must wait
  WorkCounters listed;
  WorkCounters added;
  Sizes listedSizes;
  Sizes addedSizes;
  bool restarted = false;  // a stage has begun since the line was last drawn
  // Bytes done when the line was drawn, over the last few seconds, for the current rate.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
  // What each tally was seen reading when the line was drawn, and since when.
  std::uint32_t seenReading[WorkCounters::kTallies] = {};
  Clock::time_point seenSince[WorkCounters::kTallies];
  std::unique_lock<std::mutex> messageLock;  // held from BeforeMessage to AfterMessage
  std::thread thread;                        // the one that draws, started first in Begin
};

}  // namespace vestral
