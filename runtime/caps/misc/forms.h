// Request and reply forms of the clock, entropy and digest operations. Pure:
// no system calls, no global state.
#pragma once
#include "runtime/base/types.h"

namespace zevo::misc {

// Clock requests: exactly "wall" or exactly "monotonic".
enum ClockKind : i64 { kClockNone = 0, kClockWall = 1, kClockMonotonic = 2 };
ClockKind clock_request(const u8* s, i64 n);

// The reply value of a clock reading: milliseconds for the wall clock,
// nanoseconds for the monotonic clock. -1 when the reading is unusable:
// negative seconds, nanoseconds outside 0..999999999, or a value that would
// not fit in 63 bits.
i64 clock_value(ClockKind kind, i64 sec, i64 nsec);

// Entropy draw limits and the count in a request: 1 to 19 ASCII digits
// (leading zeros allowed) with a value from 1 to 256; -1 otherwise.
inline constexpr i64 kEntropyMax = 256;
i64 entropy_count(const u8* s, i64 n);

}  // namespace zevo::misc
