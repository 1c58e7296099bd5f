// The capability operations behind the host call, one per wire number. Each
// takes an accepted payload string and returns a result string (handles).
#pragma once
#include "runtime/base/types.h"

namespace zevo::wire {

i64 fs(i64 payload);                 // 35, runtime/caps/fs
i64 broker(i64 payload);             // 42, runtime/caps/fs
i64 net(i64 wire, i64 payload);      // 43..47, runtime/caps/net
i64 spawn(i64 payload);              // 20, runtime/caps/spawn
i64 clock(i64 payload);              // 7, runtime/caps/misc
i64 entropy(i64 payload);            // 23, runtime/caps/misc
i64 digest(i64 payload);             // 3, runtime/caps/misc

// Byte-vector path of the filesystem operation: byte vector in, byte vector
// out (runtime/values, with the byte vectors).
i64 fs_bytes(i64 vector);

}  // namespace zevo::wire
