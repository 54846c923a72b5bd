// out_of_memory_test.cpp - linking and whole runs when memory runs out, for LeakSanitizer to watch.
//
// This test program replaces the global operator new and delete with ones that fail while a
// FailingAllocations is in scope. Records and the index take their memory through them (in the
// sanitized build every record and every field is a heap allocation of its own), so a record
// that a failed link leaves in nobody's hands is a leak that LeakSanitizer reports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/record_list.h"
#include "tests/list/record_walks.h"
#include "tests/support/sandbox.h"

namespace {

// Allocations left before every further one fails; negative: no limit.
std::atomic<long> allocationsLeft{-1};

bool MayAllocate() {
  long left = allocationsLeft.load();
  while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

// Through a pointer the compiler cannot see through: it would take free() of memory that
// operator new gave for a mismatch.
void (*volatile release)(void*) = std::free;

void* Allocate(std::size_t size) noexcept {
  return MayAllocate() ? std::malloc(size == 0 ? 1 : size) : nullptr;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }

namespace vestral {
namespace {

// While in scope, `allowed` more allocations succeed and every later one fails.
class FailingAllocations {
 public:
  explicit FailingAllocations(long allowed = 0) { allocationsLeft = allowed; }
  ~FailingAllocations() { allocationsLeft = -1; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// VESTRAL_THREADS=1 for one scope. putenv keeps the very string it is given: both stay.
class OneChecksumThread {
 public:
  OneChecksumThread() {
    const char* old = std::getenv("VESTRAL_THREADS");
    saved = std::string("VESTRAL_THREADS=") + (old != nullptr ? old : "");
    static char one[] = "VESTRAL_THREADS=1";
    putenv(one);
  }
  ~OneChecksumThread() { putenv(&saved[0]); }
  OneChecksumThread(const OneChecksumThread&) = delete;
  OneChecksumThread& operator=(const OneChecksumThread&) = delete;

 private:
  static std::string saved;
};
std::string OneChecksumThread::saved;

std::vector<const ListRecord*> Records(const RecordList& list) {
  std::vector<const ListRecord*> out;
  for (const ListRecord* r = list.Head(); r != nullptr; r = r->next) out.push_back(r);
  return out;
}

void LinkWhileMemoryRunsOut() {
  RecordList list;
  std::mt19937 random(11);
  constexpr const char* kNames[] = {"", "a.txt", "B.TXT", "c"};
  constexpr char kKinds[] = {'+', '-', ';', '['};
  constexpr const char* kTexts[] = {"", "MovraUpdateList]", "MovraUpdateListEnd]"};
  bool failedOnce = false;
  // Every link is tried first with no memory to be had, then with memory: the first record and
  // each growth of the index's arrays, its table and its markers fail once.
  for (int i = 0; i < 700; ++i) {
    for (const bool shortOfMemory : {true, false}) {
      auto r = std::make_unique<ListRecord>();
      r->kind = kKinds[random() % 4];
      r->name.Assign(kNames[random() % 4]);
      r->text.Assign(kTexts[random() % 3]);
      r->section = static_cast<std::int32_t>(random() % 3);
      const std::vector<const ListRecord*> before = Records(list);
      const unsigned place = list.Head() == nullptr ? 0 : random() % 3;
      bool linked = true;
      {
        FailingAllocations failing(shortOfMemory ? 0 : -1);
        try {
          if (place == 0) {
            list.Append(std::move(r));
          } else if (place == 1) {
            list.Prepend(std::move(r));
          } else {
            list.InsertBeforeTail(std::move(r));
          }
        } catch (const std::bad_alloc&) {
          linked = false;
        }
      }
      if (!linked) {
        ASSERT_TRUE(shortOfMemory) << "step " << i;
        ASSERT_EQ(Records(list), before) << "step " << i;
        failedOnce = true;
      }
    }
    // The lookups still answer as a walk does.
    for (const char* name : kNames) {
      for (std::int32_t section = 0; section < 3; ++section) {
        ASSERT_EQ(list.FindByNamePathSection(name, "", section),
                  WalkByNamePathSection(list, name, "", section))
            << "step " << i;
      }
    }
  }
  EXPECT_TRUE(failedOnce);
  // A hint that cannot be had changes nothing.
  {
    FailingAllocations failing;
    try {
      list.ReserveFor(std::size_t{1} << 20);
    } catch (const std::bad_alloc&) {
    }
  }
  EXPECT_EQ(list.FindByNamePathSection("a.txt", "", 0),
            WalkByNamePathSection(list, "a.txt", "", 0));
}

void RunWhileMemoryRunsOut() {
  testing::TempDir dir;
  // Comments, listed files and deletion records to read, one of them for a file that has come
  // back, and new files to add before the footer.
  std::string list = "[MovraUpdateList]\r\n";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir.Write(name, "abc");
    switch (i % 4) {
      case 0:
        list += "-" + name + ",\r\n";
        break;
      case 1:
        list += "+" + name + ", 00000000\r\n";
        break;
      default:
        list += "; comment " + std::to_string(i) + "\r\n";
        break;
    }
  }
  list += "-gone.txt,\r\n[MovraUpdateListEnd]\r\n";
  const std::string config = dir.PathOf("none.cfg");
  const std::string directory = dir.Path();
  const char* const argv[] = {"vestral", "-c", config.c_str(), "-d", directory.c_str(), "-s"};
  // One thread: every allocation comes in the same order on every run.
  const OneChecksumThread oneThread;
  const auto run = [&](long allowed, std::string& out) {
    dir.Write("movra32.lst", list);
    ::testing::internal::CaptureStdout();
    int exitCode = -1;
    {
      FailingAllocations failing(allowed);
      exitCode = RunUpdater(static_cast<int>(std::size(argv)), argv);
    }
    out = ::testing::internal::GetCapturedStdout();
    return exitCode;
  };
  std::string out;
  ASSERT_EQ(run(-1, out), 1) << out;  // the new file's warning
  const std::string updated = dir.Read("movra32.lst");
  // Runs that fail at each allocation in turn, up to one that no longer runs out: each reports
  // an error and fails, or completes as the run above did.
  for (long allowed = 0;; allowed = allowed < 64 ? allowed + 1 : allowed + allowed / 8) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    const int exitCode = run(allowed, out);
    if (exitCode == 1) {
      EXPECT_EQ(dir.Read("movra32.lst"), updated);
      break;
    }
    EXPECT_GE(exitCode, 2);
    EXPECT_NE(out.find("ERROR! "), std::string::npos) << out;
    // A failed run leaves the old list: nothing after the new list's taking its place can fail.
    EXPECT_EQ(dir.Read("movra32.lst"), list) << "exit code " << exitCode << ": " << out;
    ASSERT_LT(allowed, 1L << 20);
  }
}

// Each on a thread of its own, whose stack is gone when LeakSanitizer looks at the end: a stale
// copy of a leaked record's address on a live stack would hide the leak.
TEST(OutOfMemoryTest, LinkingThatCannotGrowTheIndexFreesTheRecordAndKeepsTheList) {
  std::thread(LinkWhileMemoryRunsOut).join();
}

TEST(OutOfMemoryTest, ARunThatRunsOutOfMemoryAnywhereFailsWithAMessage) {
  std::thread(RunWhileMemoryRunsOut).join();
}

}  // namespace
}  // namespace vestral
