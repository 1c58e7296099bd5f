// x86-64 system calls: number in rax, arguments in rdi, rsi, rdx, r10, r8, r9,
// `syscall` (clobbers rcx and r11), result in rax (a negative value is -errno).
#pragma once

namespace zevo::arch {

inline __attribute__((always_inline)) long long syscall6(long long n, long long a, long long b,
                                                         long long c, long long d, long long e,
                                                         long long f) {
  register long long r10 __asm__("r10") = d;
  register long long r8 __asm__("r8") = e;
  register long long r9 __asm__("r9") = f;
  long long ret;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory", "cc");
  return ret;
}

}  // namespace zevo::arch
