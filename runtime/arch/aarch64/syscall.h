// AArch64 system calls: number in x8, arguments in x0..x5, `svc #0`,
// result in x0 (a negative value is -errno).
#pragma once

namespace zevo::arch {

inline __attribute__((always_inline)) long long syscall6(long long n, long long a, long long b,
                                                         long long c, long long d, long long e,
                                                         long long f) {
  register long long x8 __asm__("x8") = n;
  register long long x0 __asm__("x0") = a;
  register long long x1 __asm__("x1") = b;
  register long long x2 __asm__("x2") = c;
  register long long x3 __asm__("x3") = d;
  register long long x4 __asm__("x4") = e;
  register long long x5 __asm__("x5") = f;
  __asm__ volatile("svc #0"
                   : "+r"(x0)
                   : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                   : "memory", "cc");
  return x0;
}

}  // namespace zevo::arch
