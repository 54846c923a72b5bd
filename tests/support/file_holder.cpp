// file_holder.cpp - a Windows program that holds a file open as another program would (a web
// server serving the list, a backup agent, a virus scanner), for the tests of the tool's patience:
//   file_holder SHARING SECONDS PATH
// SHARING says what the holder lets others do meanwhile: "none", or any of "r" (read), "w" (write)
// and "d" (delete, which includes renaming over the file), such as "rw". It opens PATH for reading
// with that sharing, prints "held" once it has the file, and closes it after SECONDS (a decimal
// number; "forever" holds it until the program is ended). Exit code 2 for a wrong command line, 3
// when the file could not be opened.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseSharing(const char* text, DWORD& sharing) {
  sharing = 0;
  if (std::strcmp(text, "none") == 0) return true;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == 'r') {
      sharing |= FILE_SHARE_READ;
    } else if (*c == 'w') {
      sharing |= FILE_SHARE_WRITE;
    } else if (*c == 'd') {
      sharing |= FILE_SHARE_DELETE;
    } else {
      return false;
    }
  }
  return text[0] != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  DWORD sharing = 0;
  if (argc != 4 || !ParseSharing(argv[1], sharing)) {
    std::fprintf(stderr, "usage: file_holder none|[r][w][d] SECONDS|forever PATH\n");
    return 2;
  }
  DWORD milliseconds = INFINITE;
  if (std::strcmp(argv[2], "forever") != 0) {
    char* end = nullptr;
    const double seconds = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || !(seconds >= 0) || seconds > 86400) return 2;
    milliseconds = static_cast<DWORD>(seconds * 1000);
  }
  const HANDLE file = CreateFileA(argv[3], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "file_holder: %s cannot be opened (error %lu)\n", argv[3], GetLastError());
    return 3;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(milliseconds);
  CloseHandle(file);
  return 0;
}
