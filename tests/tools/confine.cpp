// zevo-confine: starts a program with less than this machine offers, the way
// some hosts of the runtime do, so tests can see what the spawn server does
// there.
//
//   zevo-confine [-p] [-u ID] [-n] PROGRAM [ARG ...]
//
//   -p     no process list: a private mount namespace with an empty, read-only
//          tmpfs on /proc (needs root)
//   -u ID  as user and group ID, with no supplementary groups (needs root)
//   -n     no namespaces: a seccomp filter answers clone and unshare with any
//          CLONE_NEW* flag, and setns, with EPERM, and clone3 with ENOSYS, as
//          systemd's RestrictNamespaces=yes does
//
// The steps run in this order, then PROGRAM is executed with the same
// environment. Exit status: 2 for a usage error, 1 when a step fails, 127
// when the exec fails. A freestanding program on raw system calls, like the
// runtime; not part of it.
#include "runtime/base/kernel.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/limits/filter.h"

using namespace zevo;

namespace {

namespace nr = arch::nr;

constexpr i64 CLONE_NEWNS = 0x00020000;
// Every namespace flag clone and unshare take (mount, cgroup, UTS, IPC,
// user, PID, network).
constexpr u32 kNamespaceFlags = 0x7e020000u;
constexpr i64 MS_RDONLY = 1, MS_NOSUID = 2, MS_NODEV = 4, MS_NOEXEC = 8, MS_REC = 0x4000,
              MS_PRIVATE = 0x40000;
constexpr u16 kJumpSet = 0x45;       // BPF_JMP | BPF_JSET | BPF_K
constexpr u32 kErrno = 0x00050000u;  // SECCOMP_RET_ERRNO
constexpr u32 kEperm = 1, kEnosys = 38;

[[noreturn]] void leave(i64 status) { sys::exit_group(status); }

void no_proc() {
  if (sys::unshare(CLONE_NEWNS) < 0) leave(1);
  // Private first, so that nothing mounted here reaches the machine's namespace.
  if (sys::call(nr::mount, 0, (i64) "/", 0, MS_REC | MS_PRIVATE, 0) < 0) leave(1);
  if (sys::call(nr::mount, (i64) "none", (i64) "/proc", (i64) "tmpfs",
                MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, (i64) "size=4k") < 0)
    leave(1);
}

void as_user(i64 id) {
  if (sys::call(nr::setgroups, 0, 0) < 0 || sys::call(nr::setresgid, id, id, id) < 0 ||
      sys::call(nr::setresuid, id, id, id) < 0)
    leave(1);
}

void no_namespaces() {
  using filter::Insn;
  // clang-format off
  const Insn program[] = {
      {filter::kLoadWord, 0, 0, filter::kOffArch},    //  0
      {filter::kJumpEq, 0, 7, nr::kAuditArch},        //  1 another architecture: 9
      {filter::kLoadWord, 0, 0, filter::kOffNr},      //  2
      {filter::kJumpEq, 7, 0, (u32)nr::clone3},       //  3 -> 11
      {filter::kJumpEq, 5, 0, (u32)nr::setns},        //  4 -> 10
      {filter::kJumpEq, 1, 0, (u32)nr::clone},        //  5 -> 7
      {filter::kJumpEq, 0, 2, (u32)nr::unshare},      //  6 -> 7, else 9
      {filter::kLoadWord, 0, 0, filter::kOffArg0},    //  7 the flags
      {kJumpSet, 1, 0, kNamespaceFlags},              //  8 -> 10, else 9
      {filter::kReturn, 0, 0, filter::kAllow},        //  9
      {filter::kReturn, 0, 0, kErrno | kEperm},       // 10
      {filter::kReturn, 0, 0, kErrno | kEnosys},      // 11
  };
  // clang-format on
  struct {
    u16 len;
    const Insn* filter;
  } prog{sizeof program / sizeof program[0], program};
  if (sys::prctl(kernel::PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
      sys::seccomp(kernel::SECCOMP_SET_MODE_FILTER, 0, &prog) < 0)
    leave(1);
}

}  // namespace

extern "C" [[noreturn]] void zevo_start(i64* sp);
extern "C" void zevo_start(i64* sp) {
  const i64 argc = sp[0];
  char** argv = (char**)(sp + 1);
  char** envp = argv + argc + 1;
  bool proc = false, namespaces = false;
  i64 user = -1, at = 1;
  for (; at < argc && argv[at][0] == '-'; at++) {
    if (text::exact(argv[at], "-p")) {
      proc = true;
    } else if (text::exact(argv[at], "-n")) {
      namespaces = true;
    } else if (text::exact(argv[at], "-u") && at + 1 < argc) {
      user = text::parse_decimal(argv[++at]);
      if (user < 0) leave(2);
    } else {
      leave(2);
    }
  }
  if (at >= argc) leave(2);
  if (proc) no_proc();
  if (user >= 0) as_user(user);
  if (namespaces) no_namespaces();
  sys::execve(argv[at], (const char* const*)(argv + at), (const char* const*)envp);
  leave(127);
}
