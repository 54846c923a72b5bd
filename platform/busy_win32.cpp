// busy_win32.cpp - the waits for files that another program holds for a moment, as the trusted
// Windows programs wait (copy and build tools try again on a sharing violation for a while).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>

#include "platform/win32_busy.h"

namespace vestral::platform::win32 {
namespace {

constexpr DWORD kFirstDelay = 10;     // ms
constexpr DWORD kLongestDelay = 250;  // ms
constexpr ULONGLONG kPerFile = 2000;  // ms from the first failure
constexpr unsigned kPerRun = 10000;   // ms waited in all, by every thread together

std::atomic<unsigned> waitedInRun{0};

// Whether `error` on `path` is one that another program's brief hold explains. An access denied
// on a read-only file, a directory or a name that is not there is for good.
bool IsBriefHold(DWORD error, const char* path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace

bool BusyWait::Again(DWORD error, const char* path) {
  if (!IsBriefHold(error, path)) return false;
  const ULONGLONG now = GetTickCount64();
  if (firstFailure == 0) firstFailure = now;
  delay = delay == 0 ? kFirstDelay : (delay * 2 < kLongestDelay ? delay * 2 : kLongestDelay);
  if (now - firstFailure + delay > kPerFile) return false;
  // The run's allowance is taken before the wait, so that threads waiting at once share it.
  if (waitedInRun.fetch_add(delay) + delay > kPerRun) return false;
  Sleep(delay);
  SetLastError(error);  // the caller's error stays what the attempt left
  return true;
}

}  // namespace vestral::platform::win32
