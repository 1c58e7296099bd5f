// SHA-256 (FIPS 180-4). Pure: the caller provides the working storage, so
// the runtime can keep it in its text scratch buffer. Whole 64-byte blocks
// are read where the message lies; only the last partial block and the
// padding are copied, into the work record.
#pragma once
#include "runtime/base/types.h"

namespace zevo::sha256 {

inline constexpr i64 kDigestBytes = 32;

struct Work {
  u32 state[8];
  u32 schedule[64];
  u8 tail[128];  // last partial block and padding: one or two blocks
};

// The digest of the n bytes at msg (n >= 0; msg may be null when n is 0),
// written as 32 bytes at out.
void digest(const u8* msg, i64 n, Work* work, u8* out);

}  // namespace zevo::sha256
