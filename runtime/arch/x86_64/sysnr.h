// x86-64 Linux system-call numbers and the seccomp architecture constant.
// Pure constants: hosted tests include both architectures' tables.
#pragma once

namespace zevo::nr_x86_64 {

inline constexpr unsigned kAuditArch = 0xc000003eu;  // AUDIT_ARCH_* reported to seccomp

// Same names as the AArch64 table, with the x86-64 numbers (arch/x86/entry/syscalls).
inline constexpr long getcwd = 79, dup3 = 292, faccessat = 269, fchdir = 81, fchmod = 91,
                      fchmodat = 268, mkdirat = 258, unlinkat = 263, renameat = 264, openat = 257,
                      close = 3, pipe2 = 293, lseek = 8, read = 0, write = 1, pread64 = 17,
                      ppoll = 271, newfstatat = 262, fstat = 5, fsync = 74, exit = 60,
                      exit_group = 231, setitimer = 38, clock_gettime = 228, kill = 62,
                      tgkill = 234, sigaltstack = 131, rt_sigaction = 13, rt_sigprocmask = 14,
                      rt_sigreturn = 15, setrlimit = 160, prctl = 157, getpid = 39, gettid = 186,
                      socket = 41, bind = 49, listen = 50, connect = 42, sendto = 44, recvfrom = 45,
                      setsockopt = 54, getsockopt = 55, brk = 12, munmap = 11, clone = 56,
                      execve = 59, mmap = 9, mprotect = 10, accept4 = 288, wait4 = 61,
                      seccomp = 317, getrandom = 318, close_range = 436, openat2 = 437,
                      faccessat2 = 439, getppid = 110, readlinkat = 267, getdents64 = 217,
                      sendfile = 40, fcntl = 72, getsockname = 51, prlimit64 = 302, setpgid = 109,
                      waitid = 247, landlock_create_ruleset = 444, landlock_add_rule = 445,
                      landlock_restrict_self = 446;
// Namespaces and identities (the spawn server, the test tools).
inline constexpr long unshare = 272, setns = 308, pidfd_open = 434, geteuid = 107, getegid = 108,
                      mount = 165, setgroups = 116, setresuid = 117, setresgid = 119, clone3 = 435;

}  // namespace zevo::nr_x86_64
