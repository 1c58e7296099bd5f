/*
 * Tests parsers for the clock and entropy requests. clock_request maps the exact words "wall" and
 * "monotonic" to a ClockKind. clock_value turns a seconds and nanoseconds reading into wall
 * milliseconds or monotonic nanoseconds, and gives -1 for an unusable or overflowing reading.
 * entropy_count reads a byte count.
 */
#include "runtime/caps/misc/forms.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

namespace {
misc::ClockKind kind(const std::string& s) {
  return misc::clock_request((const u8*)s.data(), (i64)s.size());
}
i64 count(const std::string& s) { return misc::entropy_count((const u8*)s.data(), (i64)s.size()); }
}  // namespace

TEST(MiscClock, Requests) {
  EXPECT_EQ(kind("wall"), misc::kClockWall);
  EXPECT_EQ(kind("monotonic"), misc::kClockMonotonic);
  for (const char* bad :
       {"", "Wall", "wall ", " wall", "mono", "monotonicx", "MONOTONIC", "wal", "monotoni"})
    EXPECT_EQ(kind(bad), misc::kClockNone) << bad;
  // A trailing zero byte is refused, because the given length, not a terminator, bounds the word.
  EXPECT_EQ(kind(std::string("wall\0", 5)), misc::kClockNone);
}

TEST(MiscClock, Values) {
  using misc::clock_value;
  // kMax/1000000000 seconds plus kMax%1000000000 nanoseconds is the largest monotonic reading, and
  // one nanosecond more yields -1. Wall readings reach the same edge at kMax/1000 seconds, with
  // nanoseconds truncated to milliseconds.
  const i64 kMax = 0x7fffffffffffffffll;
  struct Case {
    misc::ClockKind k;
    i64 sec, nsec, want;
  } cases[] = {
      {misc::kClockWall, 0, 0, 0},
      {misc::kClockWall, 1, 999999999, 1999},            // the fraction is truncated
      {misc::kClockWall, 1000000000, 0, 1000000000000},  // 2001-09-09: 13 digits
      {misc::kClockWall, 1700000000, 123456789, 1700000000123},
      {misc::kClockMonotonic, 0, 1, 1},
      {misc::kClockMonotonic, 12, 345678901, 12345678901},
      // The largest seconds that still fit, with and without the fraction.
      {misc::kClockMonotonic, kMax / 1000000000, kMax % 1000000000, kMax},
      {misc::kClockMonotonic, kMax / 1000000000, kMax % 1000000000 + 1, -1},
      {misc::kClockMonotonic, kMax / 1000000000 + 1, 0, -1},
      {misc::kClockWall, kMax / 1000, (kMax % 1000) * 1000000, kMax},
      {misc::kClockWall, kMax / 1000, (kMax % 1000 + 1) * 1000000, -1},
      {misc::kClockWall, kMax / 1000 + 1, 0, -1},
      {misc::kClockWall, kMax, 0, -1},
      // Unusable readings: before 1970, nanoseconds out of range.
      {misc::kClockWall, -1, 0, -1},
      {misc::kClockMonotonic, -1, 999999999, -1},
      {misc::kClockWall, 5, -1, -1},
      {misc::kClockMonotonic, 5, 1000000000, -1},
      {misc::kClockNone, 5, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clock_value(c.k, c.sec, c.nsec), c.want) << c.k << " " << c.sec << " " << c.nsec;
}

// Counts run from 1 to 256 in plain decimal of up to 19 characters. Signs, spaces, exponents and
// longer text all give -1, so a 20-digit value cannot wrap into range.
TEST(MiscEntropy, Counts) {
  const std::pair<const char*, i64> cases[] = {
      {"1", 1},
      {"32", 32},
      {"256", 256},
      {"0016", 16},
      {"0000000000000000256", 256},  // 19 characters with leading zeros
      {"0", -1},
      {"257", -1},
      {"", -1},
      {"+5", -1},
      {"-5", -1},
      {" 5", -1},
      {"5 ", -1},
      {"1e2", -1},
      {"00000000000000000016", -1},  // 20 characters
      {"9999999999999999999", -1},   // 19 digits, wraps negative
      {"1844674407370955187", -1},   // 19 digits, positive, far too large
      {"18446744073709551617", -1},  // would wrap to 1 with 20 digits
  };
  for (auto& [s, want] : cases) EXPECT_EQ(count(s), want) << s;
}
