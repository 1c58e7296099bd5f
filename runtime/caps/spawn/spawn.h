// Spawn capability (wire 20). Start-up reads the grants and forks the spawn
// server while the process is still unconfined; afterwards the operation
// only writes a request frame and reads the reply frame.
#pragma once
#include "runtime/base/types.h"
#include "runtime/caps/spawn/request.h"

namespace zevo::spawn {

// Area sizes, reserved by the configuration.
inline constexpr i64 kProgramTableBytes = kMaxPrograms * kProgramSlot;
inline constexpr i64 kEnvNamesBytes = kMaxEnvNames * kEnvSlot;

struct State {
  // The program grant table and the environment pass list.
  u8* programs;   // kMaxPrograms slots of kProgramSlot bytes, NUL-terminated
  u8* env_names;  // kMaxEnvNames slots of kEnvSlot bytes
  i64 program_len[kMaxPrograms];
  i64 env_len[kMaxEnvNames];
  i64 program_count;
  i64 env_count;
  i64 path_lookup;
  i64 first_root_fd;  // spawned programs start here; -1: stay where the server is
  // The channel to the spawn server.
  i64 request_fd;  // runtime -> server
  i64 reply_fd;    // server -> runtime
  i64 server_pid;
};
extern State state;

// Reads the grants (status 2 when malformed), forks the spawn server and
// keeps the channel. Called only when wire 20 is allowed; first_root_fd is
// the directory spawned programs start in (-1 when no root is granted).
void configure(i64 first_root_fd);
// The operation of wire 20.
i64 operation(i64 request);

inline i64 reply_fd() { return state.reply_fd; }

}  // namespace zevo::spawn
