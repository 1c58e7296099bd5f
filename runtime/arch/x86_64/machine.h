// x86-64 machine details: trap instructions and kernel record layouts that
// differ from AArch64. The process entry is in entry.cpp beside this file.
#pragma once
#include "runtime/base/types.h"

namespace zevo::arch {

namespace nr = ::zevo::nr_x86_64;

inline constexpr const char kName[] = "x86_64";

// Runtime traps: `ud2` raises SIGILL.
ZEVO_NORETURN ZEVO_ALWAYS_INLINE void plain_trap_insn() {
  __asm__ volatile("ud2");
  __builtin_unreachable();
}
// Breakpoint: `int3` raises SIGTRAP.
ZEVO_NORETURN ZEVO_ALWAYS_INLINE void breakpoint_insn() {
  __asm__ volatile("int3");
  __builtin_unreachable();
}

// struct stat, x86-64 layout.
struct Stat {
  u64 dev, ino, nlink;
  u32 mode, uid, gid, pad0;
  u64 rdev;
  i64 size, blksize, blocks;
  i64 atime_sec, atime_nsec, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
  i64 reserved[3];
};
static_assert(sizeof(Stat) == 144 && __builtin_offsetof(Stat, mode) == 24 &&
              __builtin_offsetof(Stat, size) == 48);

// open flags whose values differ between architectures.
inline constexpr i64 kO_DIRECTORY = 0200000;
inline constexpr i64 kO_NOFOLLOW = 0400000;

}  // namespace zevo::arch
