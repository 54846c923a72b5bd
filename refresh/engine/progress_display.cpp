// progress_display.cpp - the thread that draws the progress line, and the line's way around the
// messages on standard output.
//
// The thread waits a second first, so that a run that ends sooner shows nothing, then draws the
// figures of the pass under way every tenth of a second, when they changed. Everything it writes
// goes through the mutex, so that a message on the same terminal never meets half a line.
#include "refresh/engine/progress_display.h"

#include <algorithm>
#include <iterator>

#include "refresh/engine/phase_thread.h"

namespace vestral {
namespace {

constexpr std::chrono::milliseconds kFirstDraw{1000};
constexpr std::chrono::milliseconds kRedraw{100};
// The rate is the bytes read over this last stretch: an average since the start hides a run
// that slowed down.
constexpr std::chrono::seconds kRateWindow{5};
// A file read for this long is named on a terminal wide enough.
constexpr std::chrono::seconds kLongRead{2};
// Between drawings, the sizes of the pass's files are looked up for at most this long, so that
// the line keeps its pace.
constexpr std::chrono::milliseconds kSizingStretch{60};
// On the sequential path the clock is looked at after this many blocks, or this many bytes,
// whichever comes first: a few times a millisecond from the page cache, at least once for every
// MiB from a slow share.
constexpr std::uint64_t kPollsPerLook = 64;
constexpr std::uint64_t kBytesPerLook = std::uint64_t{1} << 20;

}  // namespace

ProgressDisplay::ProgressDisplay(const platform::ErrorTerminal& terminal, bool wanted,
                                 unsigned threads, const platform::Folder& directory)
    : folder(directory),
      sharesOutput(terminal.sharesOutput),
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
    restarted = true;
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
  WriteLineBytes(line.Erase());
}

void ProgressDisplay::BeforeMessage() {
  if (!on || !sharesOutput) return;
  messageLock = std::unique_lock<std::mutex>(mutex);
  WriteLineBytes(line.Hide());
}

void ProgressDisplay::AfterMessage(bool endedLine) {
  if (!messageLock.owns_lock()) return;
  rowOpen = !endedLine;
  if (!rowOpen && Clock::now() - lastDrawn >= kRedraw) Show(line.Unhide());
  messageLock.unlock();
}

void ProgressDisplay::WriteAside(const std::string& bytes) {
  if (!on) {
    WriteLineBytes(bytes);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex);
  WriteLineBytes(line.Hide());
  WriteLineBytes(bytes);
  if (!rowOpen) Show(line.Unhide());
}

void ProgressDisplay::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  if (wake.wait_until(lock, phaseStart + kFirstDraw, [this] { return stopping.load(); })) return;
  while (!stopping) {
    DrawNow();
    const Clock::time_point next = Clock::now() + kRedraw;
    const bool listing = stage == ProgressStage::kListedFiles;
    Sizes& sizes = listing ? listedSizes : addedSizes;
    if (begun && !sizes.done) {
      // Nothing else touches the sizes, and the names have a lock of their own: messages go on
      // meanwhile.
      lock.unlock();
      SizeSome(listing ? listed : added, sizes, Clock::now() + kSizingStretch);
      lock.lock();
    }
    wake.wait_until(lock, next, [this] { return stopping.load(); });
  }
}

void ProgressDisplay::SizeSome(const WorkCounters& counters, Sizes& sizes,
                               Clock::time_point until) {
  // The pool that gives the names waits, as it ends, for this look, which lets them go at the
  // next name.
  std::lock_guard<std::mutex> lock(counters.namesMutex);
  if (counters.names == nullptr) return;
  const std::size_t count = counters.nameCount;
  if (!sizes.started) {
    // The files are opened nearly in the order of their names: those opened so far count by
    // the sizes their openings found, and only the rest are looked up, so that a line that
    // comes late looks up little. A file being opened at this moment may count twice or not at
    // all, which only blurs the total until every file is open.
    sizes.started = true;
    const WorkFigures figures = counters.Sum();
    sizes.next = std::min<std::size_t>(figures.filesOpened, count);
    sizes.bytes = figures.bytesOpened;
  }
  while (sizes.next < count) {
    if (stopping.load(std::memory_order_relaxed) ||
        counters.unnaming.load(std::memory_order_relaxed)) {
      return;
    }
    std::uint64_t size = 0;
    // One that is not there, or only under a folded twin, counts nothing here; its bytes, when
    // it is read, raise the total as they are done.
    if (platform::SizeOf(folder, counters.names->NameAt(sizes.next), size)) {
      sizes.bytes += size;
    }
    ++sizes.next;
    if (sizes.next % 64 == 0 && Clock::now() >= until) return;
  }
  sizes.done = true;
}

std::string ProgressDisplay::LongRead(const WorkCounters& counters, Clock::time_point now) {
  std::uint32_t longest = 0;
  Clock::time_point since = now;
  for (std::size_t i = 0; i < WorkCounters::kTallies; ++i) {
    const std::uint32_t reading = counters.tallies[i].reading.load(std::memory_order_relaxed);
    if (reading != seenReading[i]) {
      seenReading[i] = reading;
      seenSince[i] = now;
    }
    if (reading != 0 && seenSince[i] < since) {
      longest = reading;
      since = seenSince[i];
    }
  }
  if (longest == 0 || now - since < kLongRead) return "";
  std::lock_guard<std::mutex> lock(counters.namesMutex);
  if (counters.names == nullptr || longest > counters.nameCount) return "";
  return counters.names->NameAt(longest - 1);
}

void ProgressDisplay::DrawNow() {
  // A run in the background leaves the terminal to the program in front.
  if (!begun || rowOpen || !platform::ErrorTerminalIsOurs()) return;
  const bool listing = stage == ProgressStage::kListedFiles;
  const WorkCounters& counters = listing ? listed : added;
  const Sizes& sizes = listing ? listedSizes : addedSizes;
  ProgressFacts facts;
  facts.figures = counters.Sum();
  if (facts.figures.filesTotal == 0) return;  // the pass has not announced its files yet
  const Clock::time_point now = Clock::now();
  if (restarted) {
    restarted = false;
    samples.clear();
    std::fill(std::begin(seenReading), std::end(seenReading), 0);
  }
  facts.sized = sizes.done;
  facts.sizedBytes = sizes.bytes;
  samples.emplace_back(now, facts.figures.bytesDone);
  while (samples.size() > 2 && now - samples[1].first >= kRateWindow) samples.pop_front();
  const double span = std::chrono::duration<double>(now - samples.front().first).count();
  if (span >= 0.5) {
    // Each tally only grows, but their sum is read one tally after the other.
    const std::uint64_t since = samples.front().second;
    facts.rate = static_cast<double>(std::max(facts.figures.bytesDone, since) - since) / span;
  } else if (const double seconds = std::chrono::duration<double>(now - stageStart).count();
             seconds > 0) {
    // Too soon for a stretch of its own: the average since the pass began.
    facts.rate = static_cast<double>(facts.figures.bytesDone) / seconds;
  }
  facts.reading = LongRead(counters, now);
  const unsigned columns = platform::ErrorTerminalColumns();
  line.FitTo(columns);
  // Hidden by a message, the line takes the new text and comes back with it.
  Show(line.Draw(ProgressText(stage, facts, columns)));
  Show(line.Unhide());
}

void ProgressDisplay::Show(const std::string& bytes) {
  if (WriteLineBytes(bytes)) lastDrawn = Clock::now();
}

}  // namespace vestral
