// Tool check for the user-mode emulator: openat2 with RESOLVE_BENEATH on "."
// must succeed, and on a missing name must fail with ENOENT, not ENOSYS.
// Exit status: 0 when both hold, otherwise the failing errno (38 = ENOSYS).
// AArch64, freestanding; system calls through the runtime's own instruction.
#include "runtime/arch/arch.h"

namespace {

struct OpenHow {
  unsigned long long flags, mode, resolve;
};

namespace nr = zevo::arch::nr;
using zevo::arch::syscall6;
constexpr long long kAtFdcwd = -100, kResolveBeneath = 8, kEnoent = 2;

}  // namespace

extern "C" [[noreturn]] void _start() {
  OpenHow how{0, 0, kResolveBeneath};
  long long status = 0;
  long long fd = syscall6(nr::openat2, kAtFdcwd, (long long)".", (long long)&how, sizeof how, 0, 0);
  if (fd < 0) {
    status = -fd;
  } else {
    long long missing = syscall6(nr::openat2, kAtFdcwd, (long long)"no-such-name.zevo",
                                 (long long)&how, sizeof how, 0, 0);
    if (missing != -kEnoent) status = missing < 0 ? -missing : 1;
  }
  for (;;) syscall6(nr::exit_group, status, 0, 0, 0, 0, 0);
}
