// refuse NR ERRNO PROGRAM [ARG...]: installs a seccomp filter that answers
// system call NR with ERRNO (every other call admitted) and executes PROGRAM
// with the arguments and the same environment: the policy a service manager
// or container runtime puts around a process (systemd's RestrictSUIDSGID=
// answers openat2 with ENOSYS, some container profiles answer Landlock with
// EPERM). AArch64, freestanding; system calls through the runtime's own
// instruction. Status 2 for a usage error, 126 when the filter is refused,
// 127 when the exec fails.
#include "tests/vm/tools/tool.h"

namespace {

namespace nr = tool::nr;
using tool::leave;
using tool::sys4;

long number(const char* p) {
  long n = 0;
  if (*p == 0) leave(2);
  for (; *p != 0; p++) {
    if (*p < '0' || *p > '9') leave(2);
    n = n * 10 + (*p - '0');
  }
  return n;
}

struct Insn {
  unsigned short code;
  unsigned char jt, jf;
  unsigned int k;
};
struct Program {
  unsigned long long count;
  const Insn* insns;
};

[[noreturn]] void refuse(long argc, char** argv, char** envp) {
  if (argc < 4) leave(2);
  const unsigned int call = (unsigned int)number(argv[1]);
  const unsigned int err = (unsigned int)number(argv[2]) & 0xffff;
  const Insn insns[] = {
      {0x20, 0, 0, 4},                  // the architecture
      {0x15, 1, 0, nr::kAuditArch},     // this one: go on
      {0x06, 0, 0, 0x80000000u},        // another: kill
      {0x20, 0, 0, 0},                  // the call number
      {0x15, 0, 1, call},               // the refused call:
      {0x06, 0, 0, 0x00050000u | err},  //   its error
      {0x06, 0, 0, 0x7fff0000u},        // everything else admitted
  };
  const Program prog{sizeof insns / sizeof insns[0], insns};
  if (sys4(nr::prctl, 38, 1, 0, 0) != 0) leave(126);             // PR_SET_NO_NEW_PRIVS
  if (sys4(nr::seccomp, 1, 0, (long)&prog, 0) != 0) leave(126);  // SECCOMP_SET_MODE_FILTER
  sys4(nr::execve, (long)argv[3], (long)(argv + 3), (long)envp, 0);
  leave(127);
}

}  // namespace

ZEVO_TOOL_ENTRY(refuse)
