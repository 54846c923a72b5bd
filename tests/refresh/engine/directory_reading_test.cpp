// directory_reading_test.cpp - the directory read in a thread of its own, and what runs after it.
#include "refresh/engine/directory_reading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "tests/support/sandbox.h"

namespace vestral::testing {
namespace {

// Every name the scan delivers, in its order.
std::vector<std::string> NamesOf(platform::DirScan& scan) {
  std::vector<std::string> names;
  platform::DirEntry entry;
  while (scan.Next(entry)) {
    if (!entry.isDirectory) names.push_back(entry.name);
  }
  return names;
}

TEST(DirectoryReadingTest, AHeldReadingGathersOnlyOnceItMayProceed) {
  TempDir dir;
  dir.Write("b.bin", "b");
  dir.Write("a.bin", "a");
  const std::vector<std::string> all = {"a.bin", "b.bin"};
  platform::Folder folder;
  ASSERT_TRUE(folder.Open(dir.Path().c_str()));
  struct Case {
    const char* label;
    bool inThread;
    bool proceeded;  // Proceed, and then Finish; else the reading is dropped unfinished
  };
  constexpr Case kCases[] = {{"thread, proceeded", true, true},
                             {"thread, dropped", true, false},
                             {"no thread, proceeded", false, true},
                             {"no thread, dropped", false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    platform::DirScan scan;
    std::atomic<int> gathered{0};
    std::vector<std::string> names;
    {
      DirectoryReading reading(scan, folder, c.inThread, [&] {
        names = NamesOf(scan);
        ++gathered;
      });
      if (c.proceeded) {
        reading.Proceed();
        EXPECT_TRUE(reading.Finish());
        EXPECT_EQ(gathered.load(), 1);
        EXPECT_EQ(names, all);
      }
    }
    // A reading dropped before it may proceed (a list that failed) never gathers.
    EXPECT_EQ(gathered.load(), c.proceeded ? 1 : 0);
  }
}

}  // namespace
}  // namespace vestral::testing
