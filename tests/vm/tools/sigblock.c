// sigblock SIGNALS PROGRAM [ARG...]: blocks the signals (decimal numbers
// separated by ',') and executes PROGRAM with the arguments and the same
// environment, as a parent that blocks signals would start it: the blocked
// mask survives exec. AArch64, freestanding (the full-system suite has no C
// library). Status 2 for a usage error, 127 when the exec fails.
enum { kRtSigprocmask = 135, kExecve = 221, kExitGroup = 94, kSigBlock = 0 };

static long sys4(long n, long a, long b, long c, long d) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}

static void leave(long status) {
  for (;;) sys4(kExitGroup, status, 0, 0, 0);
}

// The kernel starts the process with sp at the argument count.
__asm__(".globl _start\n_start:\n  mov x0, sp\n  bl sigblock_main\n");

__attribute__((used)) void sigblock_main(long* sp) {
  long argc = sp[0];
  char** argv = (char**)(sp + 1);
  char** envp = argv + argc + 1;
  if (argc < 3) leave(2);
  unsigned long mask = 0;
  long n = 0;
  for (const char* p = argv[1];; p++) {
    if (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p - '0');
    } else if (*p == ',' || *p == 0) {
      if (n < 1 || n > 64) leave(2);
      mask |= 1ul << (n - 1);
      n = 0;
      if (*p == 0) break;
    } else {
      leave(2);
    }
  }
  sys4(kRtSigprocmask, kSigBlock, (long)&mask, 0, 8);
  sys4(kExecve, (long)argv[2], (long)(argv + 2), (long)envp, 0);
  leave(127);
}
