// win32_busy.h - internal to the Win32 layer: patience with a file that another program holds for
// a moment (a web server serving the list, a backup agent, a virus scanner opening a new file).
// Included after <windows.h>, as the Win32 files of this layer include it first.
#pragma once

namespace vestral::platform::win32 {

// The waits for one file. After each failed attempt, Again says whether to try once more, and
// waits before it says yes: only when the failure is one that a brief hold explains (a sharing
// violation, a lock violation, or an access denied on a file that is there and not read-only),
// with delays that grow from 10 ms to 250 ms, for about 2 s from the first failure, and while the
// run as a whole has waited less than 10 s, so that a folder held for good costs a bounded time.
class BusyWait {
 public:
  // `error`: the failed attempt's system error; `path`: the file it concerned, whose attributes
  // tell an access denied by a brief hold from one for good.
  bool Again(DWORD error, const char* path);

 private:
  ULONGLONG firstFailure = 0;  // GetTickCount64 at the first failure, 0 before it
  DWORD delay = 0;             // the last wait, in ms
};

}  // namespace vestral::platform::win32
