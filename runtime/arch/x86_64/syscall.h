// x86-64 system calls: number in rax, arguments in rdi, rsi, rdx, r10, r8, r9,
// `syscall` (clobbers rcx and r11), result in rax (a negative value is -errno).
#pragma once
#include "runtime/base/types.h"

namespace zevo::arch {

ZEVO_ALWAYS_INLINE i64 syscall6(i64 n, i64 a, i64 b, i64 c, i64 d, i64 e, i64 f) {
  register i64 r10 __asm__("r10") = d;
  register i64 r8 __asm__("r8") = e;
  register i64 r9 __asm__("r9") = f;
  i64 ret;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory", "cc");
  return ret;
}

}  // namespace zevo::arch
