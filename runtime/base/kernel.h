// Kernel records and constants, typed once. The values and layouts here are
// the same on AArch64 and x86-64; the few that differ (the stat record, two
// open flags) come from runtime/arch under the same names.
#pragma once
#include "runtime/arch/arch.h"
#include "runtime/base/types.h"

namespace zevo::kernel {

// ---- error numbers ------------------------------------------------------------
inline constexpr i64 EPERM = 1, ENOENT = 2, ESRCH = 3, EINTR = 4, EIO = 5, EBADF = 9, ECHILD = 10,
                     EAGAIN = 11, ENOMEM = 12, EACCES = 13, EEXIST = 17, EXDEV = 18, ENOTDIR = 20,
                     EISDIR = 21, EINVAL = 22, ENFILE = 23, EMFILE = 24, ENOSPC = 28, EPIPE = 32,
                     ERANGE = 34, ENAMETOOLONG = 36, ENOSYS = 38, ELOOP = 40, EOPNOTSUPP = 95,
                     EADDRINUSE = 98, ECONNRESET = 104, ENOBUFS = 105, ETIMEDOUT = 110,
                     ECONNREFUSED = 111, EINPROGRESS = 115;

// ---- signals ------------------------------------------------------------------
inline constexpr i64 SIGHUP = 1, SIGINT = 2, SIGILL = 4, SIGTRAP = 5, SIGBUS = 7, SIGFPE = 8,
                     SIGKILL = 9, SIGSEGV = 11, SIGPIPE = 13, SIGALRM = 14, SIGTERM = 15,
                     SIGCHLD = 17, SIGXCPU = 24, SIGSYS = 31;
inline constexpr u64 SA_ONSTACK = 0x08000000, SA_RESETHAND = 0x80000000, SA_RESTORER = 0x04000000,
                     SA_SIGINFO = 0x4;
inline constexpr u64 SIG_DFL = 0, SIG_IGN = 1;
inline constexpr i64 SIG_BLOCK = 0, SIG_UNBLOCK = 1, SIG_SETMASK = 2;
// The bit of signal s in a signal set.
constexpr u64 sigbit(i64 s) { return 1ull << (s - 1); }
// The signals that end a run from outside at any moment: stop (SIGTERM,
// SIGINT), reload (SIGHUP) and the time limits (SIGALRM, SIGXCPU). Held while
// standard output's bookkeeping changes, so their handlers find it whole.
inline constexpr u64 kEndingSignals =
    sigbit(SIGTERM) | sigbit(SIGINT) | sigbit(SIGHUP) | sigbit(SIGALRM) | sigbit(SIGXCPU);
inline constexpr i64 kSigsetBytes = 8;  // the kernel's sigset_t

// struct sigaction as rt_sigaction takes it.
struct SigAction {
  u64 handler;
  u64 flags;
  u64 restorer;
  u64 mask;
};
static_assert(sizeof(SigAction) == 32);

// stack_t for sigaltstack.
struct StackRecord {
  void* base;
  i32 flags;
  i32 pad;
  u64 size;
};
static_assert(sizeof(StackRecord) == 24);

// ---- time ------------------------------------------------------------------------
inline constexpr i64 CLOCK_REALTIME = 0, CLOCK_MONOTONIC = 1;
inline constexpr i64 ITIMER_REAL = 0;

struct TimeSpec {
  i64 sec;
  i64 nsec;
};
struct ITimerVal {
  i64 interval_sec, interval_usec, value_sec, value_usec;
};

// ---- limits and process control ------------------------------------------------
inline constexpr i64 RLIMIT_CPU = 0, RLIMIT_STACK = 3, RLIMIT_CORE = 4, RLIMIT_NOFILE = 7,
                     RLIMIT_AS = 9;
struct RLimit {
  u64 soft, hard;
};
inline constexpr i64 PR_SET_PDEATHSIG = 1, PR_GET_SECCOMP = 21, PR_SET_NO_NEW_PRIVS = 38,
                     PR_SET_CHILD_SUBREAPER = 36;
inline constexpr i64 SECCOMP_SET_MODE_FILTER = 1;
inline constexpr i64 WNOHANG = 1, WEXITED = 4, WNOWAIT = 0x01000000, WALL = 0x40000000;
inline constexpr i64 P_PID = 1;  // waitid: one process
inline constexpr i64 CLOSE_RANGE_CLOEXEC = 4;
inline constexpr i64 PR_SET_DUMPABLE = 4;
inline constexpr i64 CLONE_NEWUSER = 0x10000000, CLONE_NEWPID = 0x20000000;

// ---- memory -----------------------------------------------------------------------
inline constexpr i64 PROT_NONE = 0, PROT_READ = 1, PROT_WRITE = 2, PROT_EXEC = 4;
inline constexpr i64 MAP_PRIVATE = 0x02, MAP_FIXED = 0x10, MAP_ANONYMOUS = 0x20,
                     MAP_NORESERVE = 0x4000;

// ---- files -------------------------------------------------------------------------
inline constexpr i64 AT_FDCWD = -100, AT_SYMLINK_NOFOLLOW = 0x100, AT_EMPTY_PATH = 0x1000;
inline constexpr i64 W_OK = 2;
inline constexpr i64 O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0100, O_EXCL = 0200,
                     O_TRUNC = 01000, O_APPEND = 02000, O_NONBLOCK = 04000, O_CLOEXEC = 02000000,
                     O_PATH = 010000000;
inline constexpr i64 O_DIRECTORY = arch::kO_DIRECTORY, O_NOFOLLOW = arch::kO_NOFOLLOW;
inline constexpr u64 RESOLVE_NO_MAGICLINKS = 0x02, RESOLVE_BENEATH = 0x08;
inline constexpr i64 F_SETFD = 2, F_GETFL = 3, F_SETFL = 4, FD_CLOEXEC = 1;
inline constexpr u32 S_IFMT = 0170000, S_IFIFO = 0010000, S_IFREG = 0100000, S_IFDIR = 0040000,
                     S_IFLNK = 0120000, S_IFSOCK = 0140000;

// struct open_how for openat2.
struct OpenHow {
  u64 flags;
  u64 mode;
  u64 resolve;
};
static_assert(sizeof(OpenHow) == 24);

// struct stat: its layout differs between the architectures.
using Stat = arch::Stat;

// ---- sockets and polling --------------------------------------------------------
inline constexpr i64 AF_INET = 2;
inline constexpr i64 SOCK_STREAM = 1, SOCK_NONBLOCK = 04000, SOCK_CLOEXEC = 02000000;
inline constexpr i64 SOL_SOCKET = 1, SO_REUSEADDR = 2, SO_ERROR = 4, SO_ACCEPTCONN = 30;
inline constexpr i64 MSG_NOSIGNAL = 0x4000;
inline constexpr i16 POLLIN = 1, POLLOUT = 4, POLLERR = 8, POLLHUP = 16;

struct SockAddrIn {
  u16 family;
  u8 port[2];  // network byte order
  u8 addr[4];  // dotted order
  u8 zero[8];
};
static_assert(sizeof(SockAddrIn) == 16);

// struct linux_dirent64, as getdents64 lays the entries out one after another.
struct Dirent64 {
  u64 ino;
  i64 off;
  u16 reclen;
  u8 type;
  char name[1];  // NUL-terminated, up to the record's length
};

struct PollFd {
  i32 fd;
  i16 events;
  i16 revents;
};
static_assert(sizeof(PollFd) == 8);

// siginfo_t: the signal, the code (0 or below: sent by a process), then the
// fields of the signal's kind: a child's end (waitid), a fault's address, a
// system call the filter refused.
struct SigInfo {
  i32 signo;
  i32 err;
  i32 code;
  i32 pad;
  union {
    struct {
      i32 pid;
      u32 uid;
      i32 status;
    } child;
    struct {
      u64 address;
    } fault;
    struct {
      u64 call_address;
      i32 number;
      u32 arch;
    } sys;
    u8 rest[112];
  };
};
static_assert(sizeof(SigInfo) == 128 && __builtin_offsetof(SigInfo, child.pid) == 16 &&
              __builtin_offsetof(SigInfo, fault.address) == 16 &&
              __builtin_offsetof(SigInfo, sys.number) == 24);

// ---- Landlock -----------------------------------------------------------------
// Filesystem access rights: bits 0-12 since ABI version 1, then one bit each
// in versions 2 (refer), 3 (truncate) and 5 (device ioctl).
inline constexpr u64 LANDLOCK_ACCESS_FS_EXECUTE = 1ull << 0;
inline constexpr u64 LANDLOCK_ACCESS_FS_WRITE_FILE = 1ull << 1;
inline constexpr u64 LANDLOCK_ACCESS_FS_READ_FILE = 1ull << 2;
inline constexpr u64 LANDLOCK_ACCESS_FS_READ_DIR = 1ull << 3;
inline constexpr u64 LANDLOCK_ACCESS_FS_REMOVE_DIR = 1ull << 4;
inline constexpr u64 LANDLOCK_ACCESS_FS_REMOVE_FILE = 1ull << 5;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_CHAR = 1ull << 6;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_DIR = 1ull << 7;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_REG = 1ull << 8;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_SOCK = 1ull << 9;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_FIFO = 1ull << 10;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_BLOCK = 1ull << 11;
inline constexpr u64 LANDLOCK_ACCESS_FS_MAKE_SYM = 1ull << 12;
inline constexpr u64 LANDLOCK_ACCESS_FS_REFER = 1ull << 13;
inline constexpr u64 LANDLOCK_ACCESS_FS_TRUNCATE = 1ull << 14;
inline constexpr u64 LANDLOCK_ACCESS_FS_IOCTL_DEV = 1ull << 15;
// TCP port rights (ABI version 4) and scopes (version 6).
inline constexpr u64 LANDLOCK_ACCESS_NET_BIND_TCP = 1ull << 0;
inline constexpr u64 LANDLOCK_ACCESS_NET_CONNECT_TCP = 1ull << 1;
inline constexpr u64 LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET = 1ull << 0;
inline constexpr u64 LANDLOCK_SCOPE_SIGNAL = 1ull << 1;
inline constexpr i64 LANDLOCK_CREATE_RULESET_VERSION = 1;
inline constexpr i64 LANDLOCK_RULE_PATH_BENEATH = 1, LANDLOCK_RULE_NET_PORT = 2;

// struct landlock_ruleset_attr in its latest form; the kernel is given the
// leading part its ABI version knows.
struct LandlockRulesetAttr {
  u64 handled_access_fs;
  u64 handled_access_net;  // since version 4
  u64 scoped;              // since version 6
};
static_assert(sizeof(LandlockRulesetAttr) == 24);

// struct landlock_path_beneath_attr (packed).
struct __attribute__((packed)) LandlockPathBeneathAttr {
  u64 allowed_access;
  i32 parent_fd;
};
static_assert(sizeof(LandlockPathBeneathAttr) == 12);

// struct landlock_net_port_attr.
struct LandlockNetPortAttr {
  u64 allowed_access;
  u64 port;
};
static_assert(sizeof(LandlockNetPortAttr) == 16);

}  // namespace zevo::kernel
