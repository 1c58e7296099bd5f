/*
 * Parses clock and entropy requests and turns a clock reading into its reply value.
 */
#include "runtime/caps/misc/forms.h"

#include "runtime/base/text.h"

namespace zevo::misc {

ClockKind clock_request(const u8* s, i64 n) {
  if (n == 4 && text::equal(s, (const u8*)"wall", 4)) return kClockWall;
  if (n == 9 && text::equal(s, (const u8*)"monotonic", 9)) return kClockMonotonic;
  return kClockNone;
}

i64 clock_value(ClockKind kind, i64 sec, i64 nsec) {
  // Lengths outside 1 to 19 are refused before any digit is parsed.
  if (kind == kClockNone || sec < 0 || nsec < 0 || nsec >= 1000000000) return -1;
  const i64 unit = kind == kClockWall ? 1000 : 1000000000;
  const i64 fraction = kind == kClockWall ? nsec / 1000000 : nsec;
  // Compares by division, so sec * unit + fraction is never computed when it would pass kWordMax.
  if (sec > (kWordMax - fraction) / unit) return -1;
  return sec * unit + fraction;
}

i64 entropy_count(const u8* s, i64 n) {
  if (n < 1 || n > 19) return -1;
  i64 v = text::parse_decimal(s, n);
  return v >= 1 && v <= kEntropyMax ? v : -1;
}

}  // namespace zevo::misc
