// x86-64 machine details: trap instructions and kernel record layouts that
// differ from AArch64. The process entry is in entry.cpp beside this file, the
// stack switch in stack.cpp.
#pragma once
#include "runtime/arch/x86_64/sysnr.h"

namespace zevo::arch {

namespace nr = ::zevo::nr_x86_64;

#define ZEVO_ARCH_NAME "x86_64"
inline constexpr const char kName[] = ZEVO_ARCH_NAME;

// Runtime traps: `ud2` raises SIGILL.
[[noreturn]] inline __attribute__((always_inline)) void plain_trap_insn() {
  __asm__ volatile("ud2");
  __builtin_unreachable();
}
// Breakpoint: `int3` raises SIGTRAP.
[[noreturn]] inline __attribute__((always_inline)) void breakpoint_insn() {
  __asm__ volatile("int3");
  __builtin_unreachable();
}

// struct stat, x86-64 layout.
struct Stat {
  unsigned long long dev, ino, nlink;
  unsigned int mode, uid, gid, pad0;
  unsigned long long rdev;
  long long size, blksize, blocks;
  long long atime_sec, atime_nsec, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
  long long reserved[3];
};
static_assert(sizeof(Stat) == 144 && __builtin_offsetof(Stat, mode) == 24 &&
              __builtin_offsetof(Stat, size) == 48);

// The cancellable write (write.cpp beside this file): write(fd, buf, n)
// unless *ending is set, else -EINTR without the call. A signal handler that
// interrupted it calls cancel_write with its ucontext: if the call has not
// been made yet, it will not be; either way the caller learns exactly what
// was written.
extern "C" long long zevo_write_cp(const volatile int* ending, long long fd, const void* buf,
                                   long long n);
void cancel_write(void* ucontext);
// The restorer of a signal action: rt_sigreturn, for handlers that return.
extern "C" void zevo_sigreturn();

// Calls fn(arg) with the stack pointer at top (16-byte aligned) and returns
// when fn returns, back on the caller's stack: start-up runs the entry on the
// run's own stack area this way. stack.cpp beside this file.
extern "C" void zevo_call_on_stack(void (*fn)(void*), void* arg, void* top);

// open flags whose values differ between architectures.
inline constexpr long long kO_DIRECTORY = 0200000;
inline constexpr long long kO_NOFOLLOW = 0400000;

}  // namespace zevo::arch
