// progress_display.cpp - the thread that draws the progress line, and the line's way around the
// messages on standard output.
//
// The thread waits a second first, so that a run that ends sooner shows nothing, then draws the
// figures of the pass under way every tenth of a second, when they changed. Everything it writes
// goes through the mutex, so that a message on the same terminal never meets half a line.
#include "refresh/engine/progress_display.h"

#include "refresh/engine/phase_thread.h"

namespace vestral {
namespace {

constexpr std::chrono::milliseconds kFirstDraw{1000};
constexpr std::chrono::milliseconds kRedraw{100};
// On the sequential path the clock is looked at after this many blocks, or this many bytes,
// whichever comes first: a few times a millisecond from the page cache, at least once for every
// MiB from a slow share.
constexpr std::uint64_t kPollsPerLook = 64;
constexpr std::uint64_t kBytesPerLook = std::uint64_t{1} << 20;

}  // namespace

ProgressDisplay::ProgressDisplay(const platform::ErrorTerminal& terminal, bool wanted,
                                 unsigned threads)
    : sharesOutput(terminal.sharesOutput),
      sequential(threads <= 1),
      on(terminal.isTerminal && wanted) {}

ProgressDisplay::~ProgressDisplay() { Stop(); }

WorkCounters* ProgressDisplay::Begin(ProgressStage newStage) {
  if (!on) return nullptr;
  WorkCounters& counters = newStage == ProgressStage::kListedFiles ? listed : added;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stage = newStage;
    stageStart = Clock::now();
    if (!begun) phaseStart = stageStart;
    begun = true;
  }
  if (sequential) {
    counters.Tally(0).poll = this;
  } else {
    StartThread();
  }
  return on ? &counters : nullptr;
}

void ProgressDisplay::StartThread() {
  if (thread.joinable()) return;
  // No thread, no line: the run goes on as without a terminal.
  if (!StartPhaseThread(thread, [this] { Run(); })) on = false;
}

void ProgressDisplay::Poll(std::uint64_t bytes) {
  if (!on || thread.joinable()) return;
  polledBytes += bytes;
  if (++polls < kPollsPerLook && polledBytes < kBytesPerLook) return;
  polls = 0;
  polledBytes = 0;
  if (Clock::now() - phaseStart >= kFirstDraw) StartThread();
}

void ProgressDisplay::Stop() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
  on = false;
  line.FitTo(platform::ErrorTerminalColumns());
  Write(line.Erase());
}

void ProgressDisplay::BeforeMessage() {
  if (!on || !sharesOutput) return;
  messageLock = std::unique_lock<std::mutex>(mutex);
  Write(line.Hide());
}

void ProgressDisplay::AfterMessage(bool endedLine) {
  if (!messageLock.owns_lock()) return;
  rowOpen = !endedLine;
  if (!rowOpen && Clock::now() - lastDrawn >= kRedraw) Show(line.Unhide());
  messageLock.unlock();
}

void ProgressDisplay::WriteAside(const std::string& bytes) {
  if (!on) {
    Write(bytes);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex);
  Write(line.Hide());
  Write(bytes);
  if (!rowOpen) Show(line.Unhide());
}

void ProgressDisplay::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  if (wake.wait_until(lock, phaseStart + kFirstDraw, [this] { return stopping; })) return;
  while (!stopping) {
    DrawNow();
    wake.wait_for(lock, kRedraw, [this] { return stopping; });
  }
}

void ProgressDisplay::DrawNow() {
  // A run in the background leaves the terminal to the program in front.
  if (!begun || rowOpen || !platform::ErrorTerminalIsOurs()) return;
  const WorkFigures figures = (stage == ProgressStage::kListedFiles ? listed : added).Sum();
  if (figures.filesTotal == 0) return;  // the pass has not announced its files yet
  const double seconds = std::chrono::duration<double>(Clock::now() - stageStart).count();
  const unsigned columns = platform::ErrorTerminalColumns();
  line.FitTo(columns);
  // Hidden by a message, the line takes the new text and comes back with it.
  Show(line.Draw(ProgressText(stage, figures, seconds, columns)));
  Show(line.Unhide());
}

void ProgressDisplay::Write(const std::string& bytes) {
  if (!bytes.empty()) platform::WriteToErrorTerminal(bytes.data(), bytes.size());
}

void ProgressDisplay::Show(const std::string& bytes) {
  if (bytes.empty()) return;
  Write(bytes);
  lastDrawn = Clock::now();
}

}  // namespace vestral
