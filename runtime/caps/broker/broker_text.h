// The broker channel's setting and refusal forms. Pure: no system calls, no
// global state.
#pragma once
#include "runtime/base/types.h"

namespace zevo::broker {

// Longest reply the runtime accepts: 8 MiB.
inline constexpr i64 kReplyLimit = 1ll << 23;
// Longest refusal name.
inline constexpr i64 kMaxRefusalName = 64;

// "W,R": two descriptor numbers of 1 to 19 ASCII digits each, split at the
// first ',', each in 3..1023, different. A null value counts as empty.
// False when malformed; *write_fd and *read_fd are set only on success.
bool parse_fds(const char* value, i64* write_fd, i64* read_fd);

// A refusal is a reply whose first byte is '!'.
inline bool is_refusal(const u8* reply, i64 n) { return n >= 1 && reply[0] == '!'; }

// "ZEVO_TRAP {:kind :capability :wire 42 :refusal :<name>}\n" for a refusal
// reply: the name is the run of at most 64 bytes from a-z, 0-9, '/', '-'
// right after the '!', or "unnamed" when that run is empty. Returns the
// length (at most 120 bytes).
i64 refusal_line(u8* buf, const u8* reply, i64 n);

}  // namespace zevo::broker
