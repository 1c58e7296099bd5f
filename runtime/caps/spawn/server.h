// The spawn server's request loop (runs only in the forked server process).
#pragma once
#include "runtime/base/types.h"

namespace zevo::spawn {

// Reads request frames from request_fd and writes one reply frame per
// request to reply_fd; exits with status 0 at end of file, on a read error
// or for a frame longer than 65,536 bytes.
ZEVO_NORETURN void server_loop(i64 request_fd, i64 reply_fd);

}  // namespace zevo::spawn
