// Formatting of every report line the runtime writes: trap lines, status
// lines, the capability line and the arena usage line. Pure: each function
// builds bytes in a caller's buffer and returns the new position; lines end
// with a line feed.
#pragma once
#include "runtime/base/types.h"

namespace zevo::report {

// Pending budget codes.
enum : i64 {
  kBudgetFuel = 0,
  kBudgetPairs = 1,
  kBudgetVectors = 2,
  kBudgetItems = 3,
  kBudgetPool = 4
};

// Value-trap reasons.
enum : i64 {
  kUtf8UnexpectedContinuation = 1,
  kUtf8Overlong = 2,
  kUtf8InvalidByte = 3,
  kUtf8Truncated = 4,
  kUtf8BadContinuation = 5,
  kUtf8Surrogate = 6,
  kUtf8AboveMax = 7,
  kStringTooLarge = 8,
  kBytesItemOutOfRange = 9,
  kBytesTooLarge = 10,
  kBytesSliceBounds = 11,
};

struct FuelState {
  i64 budget;
  i64 remaining;
  bool metered;
};

i64 signal_line(u8* buf, i64 signo);
i64 budget_line(u8* buf, i64 code);
i64 value_line(u8* buf, i64 reason);
// " :fuel {:initial B :remaining R[ :metered false]}" (no line feed).
i64 fuel_text(u8* buf, i64 pos, const FuelState& f);
i64 trap_status_line(u8* buf, const FuelState& f);
i64 ok_line(u8* buf, i64 result, const FuelState& f);
// "ZEVO_TRAP {:kind :capability :capability :<op> :reason :<reason>}".
i64 capability_line(u8* buf, const char* op, const char* reason);
// "ZEVO_TRAP {:kind :arena :reason :<what>}".
i64 arena_line(u8* buf, const char* what);

struct Usage {
  i64 pairs, pool_bytes, vectors, items;
  i64 conj, conj_tail, conj_region, conj_copy, copied_words, reserved_words, regions;
  i64 scope_releases, string_copied_bytes;
};
i64 usage_line(u8* buf, const Usage& u);

}  // namespace zevo::report
