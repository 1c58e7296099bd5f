// What the VM suite's small tools share: AArch64, freestanding (the
// full-system suite has no C library), system calls through the runtime's own
// instruction, the process entry and the exit.
#pragma once
#include "runtime/arch/arch.h"

namespace tool {

namespace nr = zevo::arch::nr;

inline long sys4(long n, long a, long b, long c, long d) {
  return zevo::arch::syscall6(n, a, b, c, d, 0, 0);
}

[[noreturn]] inline void leave(long status) {
  for (;;) sys4(nr::exit_group, status, 0, 0, 0);
}

}  // namespace tool

// The kernel starts the process with sp at the argument count; the tool's
// main(argc, argv, envp) is called with them.
#define ZEVO_TOOL_ENTRY(main_fn)                                           \
  __asm__(".globl _start\n_start:\n  mov x0, sp\n  bl zevo_tool_start\n"); \
  extern "C" __attribute__((used)) void zevo_tool_start(long* sp) {        \
    long argc = sp[0];                                                     \
    char** argv = (char**)(sp + 1);                                        \
    main_fn(argc, argv, argv + argc + 1);                                  \
  }
