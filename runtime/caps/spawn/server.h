// The spawn server's request loop (runs only in the forked server process).
#pragma once
#include "runtime/base/types.h"
#include "runtime/caps/spawn/request.h"

namespace zevo::spawn {

// Everything the server works from, handed over at its start: the program
// grants, the environment names passed on, where programs start, and the
// environment the names are looked up in.
struct ServerGrants {
  Grants programs;
  const u8* env_names;  // kMaxEnvNames slots of kEnvSlot bytes
  const i64* env_len;
  i64 env_count;
  i64 first_root_fd;  // spawned programs start here; -1: stay where the server is
  char* const* envp;
};

// Reads request frames from request_fd and writes one reply frame per
// request to reply_fd; exits with status 0 at end of file, on a read error
// or for a frame longer than 65,536 bytes.
ZEVO_NORETURN void server_loop(i64 request_fd, i64 reply_fd, const ServerGrants& grants);

}  // namespace zevo::spawn
