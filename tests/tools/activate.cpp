// zevo-activate: socket activation for tests where no service manager runs
// (the AArch64 full-system suite has only busybox).
//
//   zevo-activate PORT STARTS PROGRAM [ARG ...]
//
// Listens on 0.0.0.0:PORT once and starts PROGRAM up to STARTS times, one
// after the other, each with the socket as descriptor 3 and LISTEN_FDS=1,
// LISTEN_PID=<its own pid> added to the environment, as systemd passes a
// socket unit's socket. Exit status: the last start's, 1 when the socket
// cannot be made. A freestanding program on raw system calls, like the
// runtime; not part of it.
#include "runtime/base/kernel.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"

using namespace zevo;

namespace {

constexpr i64 kMaxEnv = 256;
char g_pid_entry[32] = "LISTEN_PID=";
char g_fds_entry[] = "LISTEN_FDS=1";
const char* g_env[kMaxEnv + 3];

i64 number(const char* s) {
  i64 v = text::parse_decimal(s);
  return v < 0 ? -1 : v;
}

}  // namespace

extern "C" [[noreturn]] void zevo_start(i64* sp);
extern "C" void zevo_start(i64* sp) {
  using namespace kernel;
  const i64 argc = sp[0];
  char** argv = (char**)(sp + 1);
  char** envp = argv + argc + 1;
  if (argc < 4) sys::exit_group(2);
  const i64 port = number(argv[1]);
  const i64 starts = number(argv[2]);
  if (port < 1 || port > 65535 || starts < 1) sys::exit_group(2);

  // Not close-on-exec: the program inherits it.
  i64 s = sys::socket(AF_INET, SOCK_STREAM, 0);
  i32 one = 1;
  SockAddrIn a{};
  a.family = (u16)AF_INET;
  a.port[0] = (u8)(port >> 8);
  a.port[1] = (u8)port;
  if (s < 0 || sys::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, 4) < 0 ||
      sys::bind(s, &a, sizeof a) < 0 || sys::listen(s, 128) < 0)
    sys::exit_group(1);

  i64 n = 0;
  for (char** e = envp; *e != nullptr && n < kMaxEnv; e++) g_env[n++] = *e;
  g_env[n++] = g_fds_entry;
  g_env[n++] = g_pid_entry;
  g_env[n] = nullptr;

  i64 status = 0;
  for (i64 k = 0; k < starts; k++) {
    i64 pid = sys::fork();
    if (pid == 0) {
      if (s != 3 && sys::dup3(s, 3, 0) < 0) sys::exit_group(127);
      i64 len = text::format_unsigned((u8*)g_pid_entry + 11, sys::getpid());
      g_pid_entry[11 + len] = 0;
      sys::execve(argv[3], (const char* const*)(argv + 3), g_env);
      sys::exit_group(127);
    }
    i32 ws = 0;
    while (sys::wait4(pid, &ws, 0, nullptr) == -EINTR) {
    }
    status = (ws & 0x7f) == 0 ? (ws >> 8) & 0xff : 128 + (ws & 0x7f);
  }
  sys::exit_group(status);
}
