// AArch64 machine details: trap instructions and kernel record layouts that
// differ from x86-64. The process entry is in entry.cpp beside this file.
#pragma once
#include "runtime/base/types.h"

namespace zevo::arch {

namespace nr = ::zevo::nr_aarch64;

inline constexpr const char kName[] = "aarch64";

// Runtime traps: `udf #0` raises SIGILL.
ZEVO_NORETURN ZEVO_ALWAYS_INLINE void plain_trap_insn() {
  __asm__ volatile("udf #0");
  __builtin_unreachable();
}
// Breakpoint: `brk #0` raises SIGTRAP.
ZEVO_NORETURN ZEVO_ALWAYS_INLINE void breakpoint_insn() {
  __asm__ volatile("brk #0");
  __builtin_unreachable();
}

// struct stat, the kernel's generic layout.
struct Stat {
  u64 dev, ino;
  u32 mode, nlink, uid, gid;
  u64 rdev, pad1;
  i64 size;
  i32 blksize, pad2;
  i64 blocks;
  i64 atime_sec, atime_nsec, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
  u32 unused[2];
};
static_assert(sizeof(Stat) == 128 && __builtin_offsetof(Stat, mode) == 16 &&
              __builtin_offsetof(Stat, size) == 48);

// open flags whose values differ between architectures.
inline constexpr i64 kO_DIRECTORY = 040000;
inline constexpr i64 kO_NOFOLLOW = 0100000;

}  // namespace zevo::arch
