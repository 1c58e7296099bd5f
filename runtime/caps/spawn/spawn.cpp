// Spawn capability (wire 20). Start-up reads the grants and forks the spawn
// server while the process is still unconfined; afterwards the wire-20
// operation only writes a request frame and reads the reply frame, so the
// confined runtime process needs nothing beyond write and read on the
// channel.
#include "runtime/caps/spawn/spawn.h"

#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/sys.h"
#include "runtime/caps/spawn/request.h"
#include "runtime/caps/spawn/server.h"
#include "runtime/contract/wires.h"
#include "runtime/limits/limits.h"
#include "runtime/trap/report_lines.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"

namespace zevo::spawn {

ZEVO_STATE State state{};

void configure(i64 first_root_fd) {
  State& g = state;
  g.first_root_fd = first_root_fd;
  g.programs = io::reserve(kProgramTableBytes);
  g.env_names = io::reserve(kEnvNamesBytes);
  const char* programs_name = wires::row(ZV_WIRE_SPAWN).resources;
  const char* programs = process::setting(programs_name);
  // A check names every problem and starts no server.
  if (!read_programs(programs, g.programs, g.program_len, &g.program_count))
    explain::problem(2, programs_name, programs,
                     " is not a list of at most 16 different absolute program paths separated "
                     "by \":\"");
  const char* names = process::setting("ZEVO_SPAWN_ENV=");
  if (!read_env_names(names, g.env_names, g.env_len, &g.env_count))
    explain::problem(2, "ZEVO_SPAWN_ENV=", names,
                     " is not a list of at most 16 variable names (1 to 255 bytes, no \"=\") "
                     "separated by \":\"");
  const char* path_lookup = process::setting("ZEVO_SPAWN_PATH_LOOKUP=");
  const env::Flag lookup = env::read_flag(path_lookup);
  if (lookup == env::Flag::kMalformed)
    explain::problem(2, "ZEVO_SPAWN_PATH_LOOKUP=", path_lookup, env::kFlagGrammar);
  g.path_lookup = lookup == env::Flag::kOn ? 1 : 0;
  if (g.path_lookup == 1 && !last_components_distinct(g.programs, g.program_len, g.program_count))
    explain::problem(2, "ZEVO_SPAWN_PATH_LOOKUP=1 needs programs whose last components differ");
  if (explain::state.checking) return;

  i32 request[2], reply[2];
  if (i64 e = sys::pipe2(request, kernel::O_CLOEXEC); e < 0)
    limits::setup_failure("cannot make the spawn channel", -e);
  if (i64 e = sys::pipe2(reply, kernel::O_CLOEXEC); e < 0)
    limits::setup_failure("cannot make the spawn channel", -e);
  i64 pid = sys::fork();
  if (pid < 0) limits::setup_failure("cannot start the spawn server", -pid);
  if (pid == 0) {
    sys::close(request[1]);
    sys::close(reply[0]);
    const ServerGrants grants{{g.programs, g.program_len, g.program_count, g.path_lookup},
                              g.env_names,
                              g.env_len,
                              g.env_count,
                              g.first_root_fd,
                              process::state.envp};
    server_loop(request[0], reply[1], grants);
  }
  sys::close(request[0]);
  sys::close(reply[1]);
  g.request_fd = request[1];
  g.reply_fd = reply[0];
  g.server_pid = pid;
  // Spawned programs may run as this process's user, and such a process may
  // read and write another's memory and descriptors through /proc (and trace
  // it) unless it is undumpable; the server makes itself undumpable too. (The
  // server took the flag as it was: it may still have to write its own
  // user-namespace maps, which an undumpable process cannot.)
  if (i64 e = sys::prctl(kernel::PR_SET_DUMPABLE, 0, 0, 0, 0); e < 0)
    limits::setup_failure("cannot make the runtime process undumpable", -e);
  limits::ignore_sigpipe();
}

i64 operation(i64 s) {
  State& g = state;
  const u8* req = str::bytes(s);
  const i64 n = str::length(s);
  if (n > kMaxRequest) trap::plain();
  if (g.request_fd < 3 || g.reply_fd < 3) trap::plain();

  // The program may run for seconds: what was printed goes first.
  trap::flush_stdout();
  u8 len[4];
  put_le32(len, (u32)n);
  if (io::write_all(g.request_fd, len, 4) != 1) trap::plain();
  if (io::write_all(g.request_fd, req, n) != 1) trap::plain();

  if (io::read_exact(g.reply_fd, len, 4) != 1) trap::plain();
  const i64 m = get_le32(len);
  if (m == 0 || m > kMaxReply) trap::plain();
  if (str::pool_room() < m) trap::budget(report::kBudgetPool);
  u8* body = str::pool_tail();
  if (io::read_exact(g.reply_fd, body, m) != 1) trap::plain();

  switch (classify_reply(body, m)) {
    case Reply::kAnswer:
      // The tag byte is committed with the reply; the string starts after it.
      return str::commit_in_place_after(1, m - 1);
    case Reply::kRefusal:
      explain::cause("the spawn request", req, n, refusal_explanation(body[1]));
      trap::capability(kCapabilityName, refusal_reason(body[1]));
    case Reply::kPlainTrap: break;
  }
  if (m == 1 && body[0] == kTagMalformed) explain::cause_form(ZV_WIRE_SPAWN, req, n);
  trap::plain();
}

}  // namespace zevo::spawn
