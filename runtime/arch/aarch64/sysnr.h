// AArch64 Linux system-call numbers and the seccomp architecture constant.
// Pure constants: hosted tests include both architectures' tables.
#pragma once

namespace zevo::nr_aarch64 {

inline constexpr unsigned kAuditArch = 0xc00000b7u;  // AUDIT_ARCH_* reported to seccomp

// These numbers are the kernel's generic table (asm-generic/unistd.h).
inline constexpr long getcwd = 17, dup3 = 24, faccessat = 48, fchdir = 50, fchmod = 52,
                      fchmodat = 53, mkdirat = 34, unlinkat = 35, renameat = 38, openat = 56,
                      close = 57, pipe2 = 59, lseek = 62, read = 63, write = 64, pread64 = 67,
                      ppoll = 73, newfstatat = 79, fstat = 80, fsync = 82, exit = 93,
                      exit_group = 94, setitimer = 103, clock_gettime = 113, kill = 129,
                      tgkill = 131, sigaltstack = 132, rt_sigaction = 134, rt_sigprocmask = 135,
                      rt_sigreturn = 139, setrlimit = 164, prctl = 167, getpid = 172, gettid = 178,
                      socket = 198, bind = 200, listen = 201, connect = 203, sendto = 206,
                      recvfrom = 207, setsockopt = 208, getsockopt = 209, brk = 214, munmap = 215,
                      clone = 220, execve = 221, mmap = 222, mprotect = 226, accept4 = 242,
                      wait4 = 260, seccomp = 277, getrandom = 278, close_range = 436, openat2 = 437,
                      faccessat2 = 439, getppid = 173, readlinkat = 78, getdents64 = 61,
                      sendfile = 71, fcntl = 25, getsockname = 204, prlimit64 = 261, setpgid = 154,
                      waitid = 95, landlock_create_ruleset = 444, landlock_add_rule = 445,
                      landlock_restrict_self = 446;
// Namespaces and identities (the spawn server, the test tools).
inline constexpr long unshare = 97, setns = 268, pidfd_open = 434, geteuid = 175, getegid = 177,
                      mount = 40, setgroups = 159, setresuid = 147, setresgid = 149, clone3 = 435;

}  // namespace zevo::nr_aarch64
