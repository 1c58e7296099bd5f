// sigblock SIGNALS PROGRAM [ARG...]: blocks the signals (decimal numbers
// separated by ',') and executes PROGRAM with the arguments and the same
// environment, as a parent that blocks signals would start it: the blocked
// mask survives exec. AArch64, freestanding (the full-system suite has no C
// library); system calls through the runtime's own instruction. Status 2 for
// a usage error, 127 when the exec fails.
#include "tests/vm/tools/tool.h"

namespace {

using tool::leave;
using tool::nr::execve;
using tool::nr::rt_sigprocmask;
constexpr long kSigBlock = 0;

[[noreturn]] void sigblock(long argc, char** argv, char** envp) {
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
  tool::sys4(rt_sigprocmask, kSigBlock, (long)&mask, 0, 8);
  tool::sys4(execve, (long)argv[2], (long)(argv + 2), (long)envp, 0);
  leave(127);
}

}  // namespace

ZEVO_TOOL_ENTRY(sigblock)
