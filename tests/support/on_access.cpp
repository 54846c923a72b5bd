// on_access.cpp - another program in the folder: it waits for the first open, read or close of a
// named file there, then acts on the folder the moment the tool touches that file, as a mirror
// script, an editor or a downloader would. The tests time their fixtures by the file access
// itself through it, never by sleeps.
//
//   on_access DIR EVENT NAME [late EVENT NAME] ACTION [ARGUMENT...]
//
// EVENT is open, read or close, of the entry NAME of the folder DIR. ACTION is one of
//   rename FROM TO [FROM TO]...  each pair in turn: a folder swap is two, an editor's save one
//                                (its new list, written elsewhere, takes the list's place)
//   truncate PATH SIZE           the file shortened (or grown) to SIZE bytes
//   rewrite PATH                 every byte of the file written over in place, its size kept
//   write PATH OFFSET TEXT [OFFSET TEXT]...  each TEXT written over the file at its OFFSET, in
//                                turn, its size kept where each lies within it
//   remove PATH
//   report                       nothing: the test acts itself
// It prints "ready" once it watches, "triggered" at the event, and then "in time" or "late":
// late when the tool's `late` event (by default the close of NAME) came before the first event of
// the action that changes what the tool reads (its first write, not its open; for truncate, its
// beginning), so that the tool may have finished with what the action changes. When its
// standard input ends (the tool's run is over) before the event came, it prints "not triggered"
// and ends. Exit code 0, or 2 for a usage or system error.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kWatched = IN_OPEN | IN_ACCESS | IN_CLOSE | IN_MODIFY | IN_CREATE |
                                   IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;

struct Awaited {
  std::uint32_t mask = 0;
  std::string name;  // empty: the watched folder itself
  bool Matches(const inotify_event& event) const {
    const std::string eventName = event.len > 0 ? event.name : "";
    return (event.mask & mask) != 0 && eventName == name;
  }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "on_access: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: on_access DIR open|read|close NAME [late EVENT NAME] ACTION ...\n");
  std::exit(2);
}

std::uint32_t MaskOf(const std::string& event) {
  if (event == "open") return IN_OPEN;
  if (event == "read") return IN_ACCESS;
  if (event == "close") return IN_CLOSE;
  Usage();
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder that holds `path`, spelled as on the command line.
std::string ParentOf(const std::string& path) {
  const std::string whole = WithoutTrailingSlashes(path);
  const std::size_t slash = whole.find_last_of('/');
  return slash == std::string::npos ? "." : WithoutTrailingSlashes(whole.substr(0, slash + 1));
}

void WriteAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0) Fail("write");
    at += static_cast<std::size_t>(put);
  }
}

// Does the action and tells the first event it causes in the folder.
Awaited Act(const std::vector<std::string>& action, const std::string& folder) {
  const std::string& verb = action[0];
  const std::size_t arguments = action.size() - 1;
  Awaited own;
  if (verb == "rename" && arguments >= 2 && arguments % 2 == 0) {
    const std::string watched = WithoutTrailingSlashes(folder);
    if (WithoutTrailingSlashes(action[1]) == watched) {
      own = {IN_MOVE_SELF, ""};
    } else if (ParentOf(action[1]) == watched) {
      own = {IN_MOVED_FROM, BaseName(action[1])};
    } else if (ParentOf(action[2]) == watched) {
      own = {IN_MOVED_TO, BaseName(WithoutTrailingSlashes(action[2]))};
    } else {
      Usage();  // nothing of it would show in the folder
    }
    for (std::size_t i = 1; i < action.size(); i += 2) {
      if (rename(action[i].c_str(), action[i + 1].c_str()) != 0) Fail("rename");
    }
  } else if (verb == "truncate" && arguments == 2) {
    own = {IN_MODIFY, BaseName(action[1])};
    if (truncate(action[1].c_str(), std::strtoll(action[2].c_str(), nullptr, 10)) != 0) {
      Fail("truncate");
    }
  } else if (verb == "rewrite" && arguments == 1) {
    own = {IN_MODIFY, BaseName(action[1])};
    const int fd = open(action[1].c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("open");
    const off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    // Small blocks: the first write, which the tool sees, comes soon after the trigger.
    std::string block(64 << 10, '\0');
    for (off_t at = 0; at < size; at += static_cast<off_t>(block.size())) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((at + i) * 7 + 1);
      const std::size_t length =
          static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(block.size())));
      WriteAll(fd, block.substr(0, length));
    }
    close(fd);
  } else if (verb == "write" && arguments >= 3 && arguments % 2 == 1) {
    own = {IN_MODIFY, BaseName(action[1])};
    const int fd = open(action[1].c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail("open");
    for (std::size_t i = 2; i < action.size(); i += 2) {
      const std::string& text = action[i + 1];
      const off_t at = static_cast<off_t>(std::strtoll(action[i].c_str(), nullptr, 10));
      if (pwrite(fd, text.data(), text.size(), at) != static_cast<ssize_t>(text.size())) {
        Fail("pwrite");
      }
    }
    close(fd);
  } else if (verb == "remove" && arguments == 1) {
    own = {IN_DELETE, BaseName(action[1])};
    if (unlink(action[1].c_str()) != 0) Fail("unlink");
  } else if (verb == "report" && arguments == 0) {
    own = {0, ""};
  } else {
    Usage();
  }
  return own;
}

class Events {
 public:
  explicit Events(int watchFd) : fd(watchFd) {}

  // The next event; false when none is queued and `wait` is false.
  bool Next(inotify_event*& event, bool wait) {
    if (at >= filled) {
      if (!wait) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return false;
      }
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) Fail("read");
      filled = static_cast<std::size_t>(got);
      at = 0;
    }
    event = reinterpret_cast<inotify_event*>(buffer + at);
    at += sizeof(inotify_event) + event->len;
    return true;
  }

 private:
  int fd;
  alignas(inotify_event) char buffer[256 * 1024];
  std::size_t filled = 0;
  std::size_t at = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() < 4) Usage();
  const std::string folder = words[0];
  const Awaited trigger{MaskOf(words[1]), words[2]};
  Awaited late{IN_CLOSE, words[2]};
  std::size_t actionAt = 3;
  if (words[3] == "late") {
    if (words.size() < 7) Usage();
    late = {MaskOf(words[4]), words[5]};
    actionAt = 6;
  }
  const std::vector<std::string> action(words.begin() + static_cast<long>(actionAt), words.end());

  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) Fail("inotify_init1");
  if (inotify_add_watch(fd, folder.c_str(), kWatched) < 0) Fail(folder.c_str());
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("ready\n");

  Events events(fd);
  bool lateSeen = false;
  inotify_event* event = nullptr;
  for (bool inputOpen = true;;) {
    pollfd ready[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(ready, inputOpen ? 2 : 1, -1) < 0 && errno != EINTR) Fail("poll");
    bool triggered = false;
    while (!triggered && events.Next(event, false)) {
      if (late.Matches(*event)) lateSeen = true;
      triggered = trigger.Matches(*event);
    }
    if (triggered) break;
    if (inputOpen && (ready[1].revents & (POLLIN | POLLHUP)) != 0) {
      char ignored[64];
      if (read(0, ignored, sizeof ignored) <= 0) {
        // The run is over; whatever it did is queued by now.
        while (events.Next(event, false)) {
          if (trigger.Matches(*event)) {
            std::printf("triggered\nlate\n");
            return 0;
          }
        }
        std::printf("not triggered\n");
        return 0;
      }
    }
  }
  std::printf("triggered\n");
  // A shortening frees the file's pages before its own event comes, and a reader that meets the
  // new end meanwhile may close first: for it only the tool's events from before it count.
  while (events.Next(event, false)) {
    if (late.Matches(*event)) lateSeen = true;
  }
  const Awaited own = Act(action, folder);
  if (own.mask != 0 && action[0] != "truncate") {
    // The tool's events up to the action's own first one happened before the action.
    while (events.Next(event, true) && !own.Matches(*event)) {
      if (late.Matches(*event)) lateSeen = true;
    }
  }
  std::printf(lateSeen ? "late\n" : "in time\n");
  return 0;
}
