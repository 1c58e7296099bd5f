// Wire 7: the wall clock in milliseconds or the monotonic clock in
// nanoseconds, as decimal text. Every failure is a plain trap (a request of
// another form explained with the one it takes).
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/caps/misc/forms.h"
#include "runtime/caps/misc/misc.h"
#include "runtime/contract/wires.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"

namespace zevo::misc {

ZEVO_STATE State state{};

namespace {
inline constexpr int kMaxRetries = 1024;
}  // namespace

i64 clock(i64 s) {
  const ClockKind kind = clock_request(str::bytes(s), str::length(s));
  if (kind == kClockNone) refuse_form(ZV_WIRE_CLOCK, s);

  auto* ts = (kernel::TimeSpec*)text_area();
  const i64 id = kind == kClockWall ? kernel::CLOCK_REALTIME : kernel::CLOCK_MONOTONIC;
  i64 r = sys::clock_gettime(id, ts);
  for (int i = 0; r == -kernel::EINTR && i < kMaxRetries; i++) r = sys::clock_gettime(id, ts);
  if (r < 0) trap::plain();

  const i64 v = clock_value(kind, ts->sec, ts->nsec);
  if (v < 0) trap::plain();
  if (kind == kClockMonotonic) {
    // A reading never goes back within a run; equal readings are allowed.
    if (v < state.last_monotonic) trap::plain();
    state.last_monotonic = v;
  }
  return str::decimal(v);
}

}  // namespace zevo::misc
