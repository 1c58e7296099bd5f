/*
 * Creates string pairs, reports string traps with their explanations, runs the UTF-8 acceptance
 * check and appends bytes at the string pool's fill mark. Each path that writes the pool first
 * checks both pool room and pair room, so a budget trap leaves pool_used and pair_count unchanged.
 * A committed string gets the reference ~offset, and its validated flag starts at 0.
 */
#include "runtime/values/strings.h"

#include "runtime/base/explain.h"
#include "runtime/base/scratch.h"
#include "runtime/base/text.h"
#include "runtime/trap/trap.h"
#include "runtime/values/utf8.h"

namespace zevo {
namespace str {

using values::kPairCapacity;
using values::kPoolCapacity;

// Appends (ref, len) as the next pair and returns its 1-based handle; for example, with pair_count
// 4 the words go to slots 8 and 9 and handle 5 is returned. The flag is reset to 0 because a scope
// release leaves validated flags alone, so a reused slot may still hold the flag of a discarded
// pair.
i64 new_pair(i64 ref, i64 len) {
  values::State& g = values::state;
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  i64 idx = g.pair_count;
  g.pair_table[2 * idx] = ref;
  g.pair_table[2 * idx + 1] = len;
  g.validated_flags[idx] = 0;
  g.pair_count = idx + 1;
  return idx + 1;
}

void bad_handle(i64 h) {
  explain::cause_number("string handle", h,
                        " names no string (handles run from 1 to the pair count)");
  trap::plain();
}

void unresolvable(i64 h) {
  explain::cause_number(
      "string", h,
      " has bytes outside the program image or beyond the string pool's fill mark "
      "(a literal past the image, or a string a scope release took away)");
  trap::plain();
}

void not_text(i64 h) {
  explain::cause_number("string", h, " is not valid UTF-8 text, and this operation reads text");
  trap::plain();
}

// Only a kUnchecked flag is upgraded, so a kCheckEachUse literal passes without its result being
// cached and is checked again at its next use.
bool check_accepted(i64 h) {
  const i64* p = pair(h);
  const u8* b = resolve(p[0], p[1]);
  if (b == nullptr || utf8::check(b, p[1]) != 0) return false;
  u8& flag = values::state.validated_flags[h - 1];
  if (flag == kUnchecked) flag = kAccepted;
  return true;
}

u8* pool_tail() { return values::state.string_pool + values::state.pool_used; }
i64 pool_room() { return kPoolCapacity - values::state.pool_used; }

// Both budget checks come before the fill mark moves; bytes placed at pool offset 100 get the
// reference ~100, which is -101.
i64 commit_in_place(i64 n) {
  values::State& g = values::state;
  if (n < 0) trap::plain();
  if (n > kPoolCapacity - g.pool_used) trap::budget(report::kBudgetPool);
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  i64 at = g.pool_used;
  g.pool_used = at + n;
  return new_pair(~at, n);
}

// The sums are compared by subtraction so skip + n cannot overflow; with 10 bytes free, skip 4
// with n 6 passes and n 7 traps.
i64 commit_in_place_after(i64 skip, i64 n) {
  values::State& g = values::state;
  if (skip < 0 || n < 0) trap::plain();
  if (skip > kPoolCapacity - g.pool_used || n > kPoolCapacity - g.pool_used - skip)
    trap::budget(report::kBudgetPool);
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  g.pool_used += skip;
  return commit_in_place(n);
}

// The checks are made here as well because the copy must not write pool space that commit_in_place
// would then refuse.
i64 intern(const u8* p, i64 n) {
  values::State& g = values::state;
  if (n < 0) trap::plain();
  if (n > kPoolCapacity - g.pool_used) trap::budget(report::kBudgetPool);
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  __builtin_memcpy(pool_tail(), p, (usize)n);
  return commit_in_place(n);
}

// The digits are formatted in the text area and then copied into the pool; the flag stays 0, so
// the first text use runs the check.
i64 decimal(i64 v) {
  u8* buf = text_area();
  return intern(buf, text::format_unsigned(buf, v));
}

}  // namespace str

// Image literals never change, so their check is remembered; a pool
// reference is checked at every use (see the flags in strings.h).
extern "C" i64 zevo_str_literal(zv_table*, i64 offset, i64 len) {
  i64 h = str::new_pair(offset, len);
  if (offset < 0) values::state.validated_flags[h - 1] = str::kCheckEachUse;
  return h;
}
// Returns the raw reference word, which is negative for a pool string; only the handle is checked,
// not the bytes.
extern "C" i64 zevo_str_ref(zv_table*, i64 s) { return str::pair(s)[0]; }
extern "C" i64 zevo_str_len(zv_table*, i64 s) { return str::pair(s)[1]; }

}  // namespace zevo
