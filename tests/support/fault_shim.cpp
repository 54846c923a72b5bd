// fault_shim.cpp - a preload that fails one chosen system call of the tool, wherever it is made:
// in the tool's own code, or inside the C library (the writes that fflush makes for a stream).
//
// A plain preload that defines write() sees only the calls that go through the symbol; the C
// library calls the kernel directly from inside its stream code. So the shim installs a seccomp
// filter instead: the chosen system calls trap (SIGSYS) unless they come from the shim's own
// system-call stub. The handler counts the calls that match the chosen target, fails the chosen
// one with the chosen errno, and makes every other one itself through the stub. Linux, x86-64.
//
// Settings, read from the environment when the tool starts:
//   VESTRAL_FAULT_SYSCALL  write, fsync, close, fchmod, fchown, rename (renameat, renameat2 and
//                          linkat: each puts a file under a name), openat, mmap or pread
//                          (pread64)
//   VESTRAL_FAULT_ON       which calls count: "temp" (a file named tmp*, an unnamed O_TMPFILE
//                          file, the opening of one, or a rename or link of one),
//                          "folder" (a descriptor of a directory), "any", or for mmap "shortened":
//                          the file of each shared mapping is cut to nothing just before it is
//                          mapped (as if another program shortened it), and the mappings of zeros
//                          over fixed addresses (what replaces a lost page) count
//   VESTRAL_FAULT_CALL     the number of the counted call that fails, from 1; 0 fails none
//   VESTRAL_FAULT_ERRNO    EIO, ENOSPC, EFBIG, ENOMEM or EMFILE
//   VESTRAL_FAULT_REPORT   a file that gets the number of counted calls when the tool exits
//   VESTRAL_FAULT_NO_TMPFILE  when set, every openat with O_TMPFILE fails with EOPNOTSUPP, as on
//                          a file system without it; the tool then makes a named file
//   VESTRAL_FAULT_KILL     N: every system call traps; from the creation of the temporary file
//                          on (the call that creates it is the first), the calls of the main
//                          thread are counted, and the process kills itself (SIGKILL) before
//                          making the Nth; VESTRAL_FAULT_REPORT gets the count
//   VESTRAL_FAULT_STOP     with VESTRAL_FAULT_KILL: SIGSTOP instead, and once continued the
//                          call is made
//   VESTRAL_FAULT_DELAY_MS every counted call that does not fail takes this much longer, as on a
//                          slow share
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if !defined(__x86_64__)
#error "the fault shim traps x86-64 system calls"
#endif

// The shim's only way into the kernel that the filter lets through: nr, then up to six arguments.
extern "C" long vestral_shim_syscall(long nr, long a, long b, long c, long d, long e, long f);
extern "C" char vestral_shim_after_syscall[];  // where the kernel sees the stub's call come from

asm(R"(
  .pushsection .text
  .globl vestral_shim_syscall
  .hidden vestral_shim_syscall
  .type vestral_shim_syscall, @function
vestral_shim_syscall:
  movq %rdi, %rax
  movq %rsi, %rdi
  movq %rdx, %rsi
  movq %rcx, %rdx
  movq %r8, %r10
  movq %r9, %r8
  movq 8(%rsp), %r9
  syscall
  .globl vestral_shim_after_syscall
  .hidden vestral_shim_after_syscall
vestral_shim_after_syscall:
  ret
  .size vestral_shim_syscall, .-vestral_shim_syscall
  .popsection
)");

namespace {

enum class Target { kTemp, kFolder, kShortened, kAny };

int trapped[4] = {-1, -1, -1, -1};  // the system calls that trap
bool trapAll = false;               // every system call traps (VESTRAL_FAULT_KILL)
bool noTmpfile = false;
long killAt = 0;  // the counted call before which the process kills or stops itself
bool stopOnly = false;
bool tempMade = false;  // the temporary file has been created: kill counting is on
Target target = Target::kAny;
long failingCall = 0;
int failingErrno = EIO;
const char* reportPath = nullptr;
long counted = 0;  // counted calls; any thread may make one
long delayMilliseconds = 0;

long Call(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  return vestral_shim_syscall(nr, a, b, c, d, e, f);
}

bool BeginsTmp(const char* name) {
  return (name[0] == 't' || name[0] == 'T') && (name[1] == 'm' || name[1] == 'M') &&
         (name[2] == 'p' || name[2] == 'P');
}

// "/proc/self/fd/" and the number: what `fd` is open on.
void FdLink(long fd, char (&link)[32]) {
  std::strcpy(link, "/proc/self/fd/");
  char digits[20];
  int n = 0;
  for (long v = fd; n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  std::size_t at = std::strlen(link);
  while (n > 0) link[at++] = digits[--n];
  link[at] = '\0';
}

// The last component of what `fd` is open on begins "tmp".
bool IsTempFile(long fd) {
  char link[32];
  FdLink(fd, link);
  char path[512];
  const long length = Call(SYS_readlinkat, AT_FDCWD, reinterpret_cast<long>(link),
                           reinterpret_cast<long>(path), sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  // An O_TMPFILE file reads as "#inode (deleted)" until it is linked.
  constexpr char kDeleted[] = " (deleted)";
  const std::size_t nameLength = std::strlen(name);
  if (name[0] == '#' && nameLength > sizeof kDeleted &&
      std::strcmp(name + nameLength - (sizeof kDeleted - 1), kDeleted) == 0) {
    return true;
  }
  return BeginsTmp(name);
}

const char* LastPart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

// An openat that makes the temporary file: an unnamed one, or one under a tmp name.
bool CreatesTemp(const greg_t* r) {
  const long flags = r[REG_RDX];
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
  return (flags & O_CREAT) != 0 && BeginsTmp(LastPart(reinterpret_cast<const char*>(r[REG_RSI])));
}

// A linkat of the temporary file by its descriptor's path ("/proc/self/fd/N").
bool LinksTemp(const greg_t* r) {
  const char* from = reinterpret_cast<const char*>(r[REG_RSI]);
  constexpr char kFd[] = "/proc/self/fd/";
  if (std::strncmp(from, kFd, sizeof kFd - 1) != 0) return BeginsTmp(LastPart(from));
  long fd = 0;
  for (const char* p = from + sizeof kFd - 1; *p >= '0' && *p <= '9'; ++p) fd = fd * 10 + *p - '0';
  return IsTempFile(fd);
}

// Another program shortens the file that `fd` reads: through a descriptor of its own.
void CutToNothing(long fd) {
  char link[32];
  FdLink(fd, link);
  const long writable = Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(link), O_WRONLY);
  if (writable < 0) return;
  Call(SYS_ftruncate, writable, 0);
  Call(SYS_close, writable);
}

bool IsFolder(long fd) {
  struct stat status;
  return Call(SYS_fstat, fd, reinterpret_cast<long>(&status)) == 0 && S_ISDIR(status.st_mode);
}

bool Counts(long nr, const greg_t* r) {
  switch (target) {
    case Target::kAny:
      return true;
    case Target::kFolder:
      return nr != SYS_renameat && nr != SYS_renameat2 && IsFolder(r[REG_RDI]);
    case Target::kShortened:
      if ((r[REG_R10] & MAP_ANONYMOUS) != 0) return (r[REG_R10] & MAP_FIXED) != 0;
      if ((r[REG_R10] & MAP_SHARED) != 0) CutToNothing(r[REG_R8]);
      return false;
    case Target::kTemp:
      if (nr == SYS_renameat || nr == SYS_renameat2) {
        return BeginsTmp(LastPart(reinterpret_cast<const char*>(r[REG_RSI])));
      }
      if (nr == SYS_linkat) return LinksTemp(r);
      if (nr == SYS_openat) return CreatesTemp(r);
      return IsTempFile(r[REG_RDI]);
  }
  return false;
}

bool Chosen(long nr) {
  for (const int t : trapped) {
    if (t == nr) return true;
  }
  return false;
}

void OnTrap(int, siginfo_t* info, void* context) {
  greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const long nr = info->si_syscall;
  if (noTmpfile && nr == SYS_openat && (r[REG_RDX] & O_TMPFILE) == O_TMPFILE) {
    r[REG_RAX] = -EOPNOTSUPP;
    return;
  }
  if (killAt > 0) {
    if (!tempMade && nr == SYS_openat && CreatesTemp(r)) tempMade = true;
    if (tempMade && Call(SYS_gettid) == Call(SYS_getpid) && ++counted == killAt) {
      Call(SYS_kill, Call(SYS_getpid), stopOnly ? SIGSTOP : SIGKILL);
    }
  }
  if (Chosen(nr) && Counts(nr, r)) {
    if (__atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) == failingCall) {
      r[REG_RAX] = -failingErrno;
      return;
    }
    if (delayMilliseconds > 0) {
      const timespec pause{delayMilliseconds / 1000, delayMilliseconds % 1000 * 1000000};
      Call(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
    }
  }
  r[REG_RAX] = Call(nr, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
}

int ErrnoNamed(const char* name) {
  if (std::strcmp(name, "ENOSPC") == 0) return ENOSPC;
  if (std::strcmp(name, "ENOMEM") == 0) return ENOMEM;
  if (std::strcmp(name, "EFBIG") == 0) return EFBIG;
  if (std::strcmp(name, "EMFILE") == 0) return EMFILE;
  return EIO;
}

bool ChooseSyscalls(const char* name) {
  if (std::strcmp(name, "write") == 0) {
    trapped[0] = SYS_write;
  } else if (std::strcmp(name, "fsync") == 0) {
    trapped[0] = SYS_fsync;
  } else if (std::strcmp(name, "close") == 0) {
    trapped[0] = SYS_close;
  } else if (std::strcmp(name, "fchmod") == 0) {
    trapped[0] = SYS_fchmod;
  } else if (std::strcmp(name, "fchown") == 0) {
    trapped[0] = SYS_fchown;
  } else if (std::strcmp(name, "openat") == 0) {
    trapped[0] = SYS_openat;
  } else if (std::strcmp(name, "mmap") == 0) {
    trapped[0] = SYS_mmap;
  } else if (std::strcmp(name, "pread") == 0) {
    trapped[0] = SYS_pread64;
  } else if (std::strcmp(name, "rename") == 0) {
    trapped[0] = SYS_renameat;
    trapped[1] = SYS_renameat2;
    trapped[2] = SYS_linkat;
  } else {
    return false;
  }
  return true;
}

void Refuse(const char* why) {
  Call(SYS_write, 2, reinterpret_cast<long>(why), static_cast<long>(std::strlen(why)));
  Call(SYS_exit_group, 125);
}

// Traps the chosen calls (or every call but those that cannot be made from the stub: a return
// from a signal handler, and the forks and clones whose child would return into the stub on a
// stack of its own) unless the kernel sees them come from the stub.
void InstallFilter() {
  const auto ip = reinterpret_cast<unsigned long>(vestral_shim_after_syscall);
  constexpr unsigned kIpLow = offsetof(seccomp_data, instruction_pointer);
  sock_filter program[32];
  unsigned n = 0;
  const auto add = [&](sock_filter f) { program[n++] = f; };
  add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  // Each test below jumps over the rest of its group when it holds: `trapIf` to the check of the
  // caller's address, the others to the instruction that allows the call.
  int listed[8];
  unsigned count = 0;
  if (trapAll) {
    for (const int nr : {SYS_rt_sigreturn, SYS_clone, SYS_clone3, SYS_fork, SYS_vfork}) {
      listed[count++] = nr;
    }
  } else {
    for (const int nr : trapped) {
      if (nr >= 0) listed[count++] = nr;
    }
    if (noTmpfile) listed[count++] = SYS_openat;
  }
  for (unsigned i = 0; i < count; ++i) {
    // Past the rest of the group and one more: with trapAll, past the jump to the address check
    // to the ALLOW; otherwise past the ALLOW to the address check.
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(listed[i]),
                 static_cast<unsigned char>(count - i), 0));
  }
  if (trapAll) {
    // Not listed: to the address check, past the ALLOW of the listed ones.
    add(BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0));
  }
  add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIpLow));
  add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(ip & 0xFFFFFFFFu), 0, 3));
  add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIpLow + 4));
  add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(ip >> 32), 0, 1));
  add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  sock_fprog filter = {static_cast<unsigned short>(n), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    Refuse("fault shim: seccomp filter refused\n");
  }
}

__attribute__((constructor)) void Start() {
  const char* syscallName = std::getenv("VESTRAL_FAULT_SYSCALL");
  const char* kill = std::getenv("VESTRAL_FAULT_KILL");
  noTmpfile = std::getenv("VESTRAL_FAULT_NO_TMPFILE") != nullptr;
  killAt = kill != nullptr ? std::atol(kill) : 0;
  stopOnly = std::getenv("VESTRAL_FAULT_STOP") != nullptr;
  trapAll = kill != nullptr;
  if (syscallName == nullptr && !noTmpfile && !trapAll) return;
  if (syscallName != nullptr && !ChooseSyscalls(syscallName)) {
    Refuse("fault shim: unknown VESTRAL_FAULT_SYSCALL\n");
  }
  const char* on = std::getenv("VESTRAL_FAULT_ON");
  if (on != nullptr && std::strcmp(on, "temp") == 0) target = Target::kTemp;
  if (on != nullptr && std::strcmp(on, "folder") == 0) target = Target::kFolder;
  if (on != nullptr && std::strcmp(on, "shortened") == 0) target = Target::kShortened;
  const char* call = std::getenv("VESTRAL_FAULT_CALL");
  failingCall = call != nullptr ? std::atol(call) : 0;
  const char* error = std::getenv("VESTRAL_FAULT_ERRNO");
  failingErrno = ErrnoNamed(error != nullptr ? error : "EIO");
  reportPath = std::getenv("VESTRAL_FAULT_REPORT");
  const char* delay = std::getenv("VESTRAL_FAULT_DELAY_MS");
  delayMilliseconds = delay != nullptr ? std::atol(delay) : 0;

  struct sigaction action {};
  action.sa_sigaction = OnTrap;
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);
  if (sigaction(SIGSYS, &action, nullptr) != 0) Refuse("fault shim: no SIGSYS handler\n");
  InstallFilter();
}

// The count, for a test that fails "the last" call: it counts them in a run of its own first.
__attribute__((destructor)) void Stop() {
  if (reportPath == nullptr) return;
  char text[24];
  int n = 0;
  for (long v = counted; n == 0 || v > 0; v /= 10) text[n++] = static_cast<char>('0' + v % 10);
  char line[24];
  for (int i = 0; i < n; ++i) line[i] = text[n - 1 - i];
  const long fd = Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(reportPath),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  Call(SYS_write, fd, reinterpret_cast<long>(line), n);
  Call(SYS_close, fd);
}

}  // namespace
