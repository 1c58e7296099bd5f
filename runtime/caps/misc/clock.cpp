// Wire 7: the wall clock in milliseconds or the monotonic clock in
// nanoseconds, as decimal text. Every failure is a plain trap.
#include "runtime/caps/misc/forms.h"
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"
#include "runtime/start/sys.h"
#include "runtime/values/strings.h"

namespace zevo {

namespace {
inline constexpr i64 kCLOCK_REALTIME = 0, kCLOCK_MONOTONIC = 1;
inline constexpr int kMaxRetries = 1024;
}  // namespace

i64 wire::clock(i64 s) {
  const misc::ClockKind kind = misc::clock_request(str::bytes(s), str::length(s));
  if (kind == misc::kClockNone) trap::plain();

  // struct timespec: seconds, then nanoseconds (64-bit each on both arches).
  i64* ts = (i64*)text_area();
  const i64 id = kind == misc::kClockWall ? kCLOCK_REALTIME : kCLOCK_MONOTONIC;
  i64 r = sys::clock_gettime(id, ts);
  for (int i = 0; r == -sys::kEINTR && i < kMaxRetries; i++) r = sys::clock_gettime(id, ts);
  if (r < 0) trap::plain();

  const i64 v = misc::clock_value(kind, ts[0], ts[1]);
  if (v < 0) trap::plain();
  if (kind == misc::kClockMonotonic) {
    // A reading never goes back within a run; equal readings are allowed.
    if (v < G().last_monotonic) trap::plain();
    G().last_monotonic = v;
  }
  return str::decimal(v);
}

}  // namespace zevo
