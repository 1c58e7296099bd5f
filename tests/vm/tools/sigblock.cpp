// sigblock SIGNALS PROGRAM [ARG...]: blocks the signals (decimal numbers
// separated by ',') and executes PROGRAM with the arguments and the same
// environment, as a parent that blocks signals would start it: the blocked
// mask survives exec. AArch64, freestanding (the full-system suite has no C
// library); system calls through the runtime's own instruction. Status 2 for
// a usage error, 127 when the exec fails.
#include "runtime/arch/arch.h"

namespace {

namespace nr = zevo::arch::nr;
constexpr long kSigBlock = 0;

long sys4(long n, long a, long b, long c, long d) {
  return zevo::arch::syscall6(n, a, b, c, d, 0, 0);
}

[[noreturn]] void leave(long status) {
  for (;;) sys4(nr::exit_group, status, 0, 0, 0);
}

}  // namespace

// The kernel starts the process with sp at the argument count.
__asm__(".globl _start\n_start:\n  mov x0, sp\n  bl sigblock_main\n");

extern "C" __attribute__((used)) void sigblock_main(long* sp) {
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
  sys4(nr::rt_sigprocmask, kSigBlock, (long)&mask, 0, 8);
  sys4(nr::execve, (long)argv[2], (long)(argv + 2), (long)envp, 0);
  leave(127);
}
