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

// struct stat (generic layout): st_mode is a 32-bit field at 16, st_size at 48.
inline constexpr usize kStatSize = 128;
inline constexpr usize kStatModeOffset = 16;
inline constexpr usize kStatSizeOffset = 48;

// open flags whose values differ between architectures.
inline constexpr i64 kO_DIRECTORY = 040000;
inline constexpr i64 kO_NOFOLLOW = 0100000;

}  // namespace zevo::arch
