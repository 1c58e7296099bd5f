// Spawn capability (wire 20). Start-up reads the grants and forks the spawn
// server while the process is still unconfined; afterwards the wire-20
// operation only writes a request frame and reads the reply frame, so the
// confined runtime process needs nothing beyond write and read on the
// channel.
#include "runtime/caps/spawn/request.h"
#include "runtime/caps/spawn/server.h"
#include "runtime/interface/wires.h"
#include "runtime/limits/report_lines.h"
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"
#include "runtime/start/sys.h"
#include "runtime/values/strings.h"

namespace zevo {

void spawn_configure() {
  Globals& g = G();
  if (!env::allowed(T().allow, ZV_WIRE_SPAWN)) return;
  g.spawn_programs = io::reserve(spawn::kMaxPrograms * spawn::kProgramSlot);
  g.spawn_env_names = io::reserve(spawn::kMaxEnvNames * spawn::kEnvSlot);
  if (!spawn::read_programs(env::lookup(g.envp, "ZEVO_CAP_RESOURCES_20="), g.spawn_programs,
                            g.spawn_program_len, &g.spawn_program_count))
    io::exit(2);
  if (!spawn::read_env_names(env::lookup(g.envp, "ZEVO_SPAWN_ENV="), g.spawn_env_names,
                             g.spawn_env_len, &g.spawn_env_count))
    io::exit(2);
  i64 lookup = spawn::read_path_lookup(env::lookup(g.envp, "ZEVO_SPAWN_PATH_LOOKUP="));
  if (lookup < 0) io::exit(2);
  if (lookup == 1 &&
      !spawn::last_components_distinct(g.spawn_programs, g.spawn_program_len,
                                       g.spawn_program_count))
    io::exit(2);
  g.spawn_path_lookup = lookup;

  i32 request[2], reply[2];
  if (sys::pipe2(request, sys::O_CLOEXEC) < 0) trap::setup_failure();
  if (sys::pipe2(reply, sys::O_CLOEXEC) < 0) trap::setup_failure();
  i64 pid = sys::fork();
  if (pid < 0) trap::setup_failure();
  if (pid == 0) {
    sys::close(request[1]);
    sys::close(reply[0]);
    spawn::server_loop(request[0], reply[1]);
  }
  sys::close(request[0]);
  sys::close(reply[1]);
  g.spawn_request_fd = request[1];
  g.spawn_reply_fd = reply[0];
  g.spawn_server_pid = pid;
  trap::ignore_sigpipe();
}

i64 wire::spawn(i64 s) {
  Globals& g = G();
  const u8* req = str::bytes(s);
  const i64 n = str::length(s);
  if (n > spawn::kMaxRequest) trap::plain();
  if (g.spawn_request_fd < 3 || g.spawn_reply_fd < 3) trap::plain();

  u8 len[4];
  spawn::put_le32(len, (u32)n);
  if (io::write_all(g.spawn_request_fd, len, 4) != 1) trap::plain();
  if (io::write_all(g.spawn_request_fd, req, n) != 1) trap::plain();

  if (io::read_exact(g.spawn_reply_fd, len, 4) != 1) trap::plain();
  const i64 m = spawn::get_le32(len);
  if (m == 0 || m > spawn::kMaxReply) trap::plain();
  if (str::pool_room() < m) trap::budget(report::kBudgetPool);
  u8* body = str::pool_tail();
  if (io::read_exact(g.spawn_reply_fd, body, m) != 1) trap::plain();

  switch (spawn::classify_reply(body, m)) {
    case spawn::Reply::kAnswer:
      // The tag byte is committed with the reply; the string starts after it.
      if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
      g.pool_used += 1;
      return str::commit_in_place(m - 1);
    case spawn::Reply::kRefusal:
      trap::capability(spawn::kCapabilityName, spawn::refusal_reason(body[1]));
    case spawn::Reply::kPlainTrap:
      break;
  }
  trap::plain();
}

}  // namespace zevo
