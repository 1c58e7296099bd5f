// String handles over the pair table and the string pool. A handle is the
// 1-based number of a pair (reference word, length); a reference >= 0 is an
// offset into the program image (a literal), a negative one the bitwise NOT
// of an offset into the string pool. Every check happens before anything is
// written; failures are traps.
//
// The lookups every operation makes (pair, resolve, bytes, the accepted
// flag) are inline: they sit on the path of every string operation and host
// call.
#pragma once
#include "runtime/base/types.h"
#include "runtime/trap/trap.h"
#include "runtime/values/values.h"

namespace zevo::str {

// New pair; budget trap (pairs) when 2^24 pairs exist.
i64 new_pair(i64 ref, i64 len);
// Plain traps with their explanation: a handle that names no string, a
// string whose bytes cannot be found, a string that is not text.
ZEVO_NORETURN void bad_handle(i64 h);
ZEVO_NORETURN void unresolvable(i64 h);
ZEVO_NORETURN void not_text(i64 h);
// Location of a pair; plain trap for a handle outside 1..pair count.
inline i64* pair(i64 h) {
  values::State& v = values::state;
  if (h <= 0 || h > v.pair_count) [[unlikely]]
    bad_handle(h);
  return v.pair_table + 2 * (h - 1);
}
// Address of the bytes of (ref, len), or nullptr when they are not inside the
// image or below the pool's fill mark. No sum can overflow.
inline const u8* resolve(i64 ref, i64 len) {
  if (len < 0) return nullptr;
  const values::State& v = values::state;
  if (ref >= 0) {
    if (len > v.image_length || ref > v.image_length - len) return nullptr;
    return v.image_base + ref;
  }
  const i64 o = ~ref;
  const i64 used = v.pool_used;
  if (len > used || o > used - len) return nullptr;
  return v.string_pool + o;
}
// Address of a string's bytes; plain trap when they cannot be resolved.
inline const u8* bytes(i64 h) {
  const i64* p = pair(h);
  const u8* b = resolve(p[0], p[1]);
  if (b == nullptr) [[unlikely]]
    unresolvable(h);
  return b;
}
inline i64 length(i64 h) { return pair(h)[1]; }
// Validation cache, one flag per pair: the UTF-8 check runs until it first
// passes, and a pass is remembered. A string is flagged accepted only after
// that check or when made by a path that cannot produce invalid text (from
// accepted strings, or the runtime's own words). A literal whose reference
// the application put in the pool is checked at every use: a scope release
// can take its bytes away and new ones take their place.
inline constexpr u8 kUnchecked = 0, kAccepted = 1, kCheckEachUse = 2;
bool check_accepted(i64 h);  // the check itself, for a valid handle not flagged accepted
inline bool is_accepted(i64 h) {
  pair(h);
  return values::state.validated_flags[h - 1] == kAccepted || check_accepted(h);
}
inline i64 require_accepted(i64 h) {
  if (!is_accepted(h)) [[unlikely]]
    not_text(h);
  return h;
}
inline i64 mark_accepted(i64 h) {
  pair(h);
  values::state.validated_flags[h - 1] = kAccepted;
  return h;
}
// Copies n bytes into the pool (budget trap when it is full); flag left 0.
i64 intern(const u8* p, i64 n);
// The decimal text of v >= 0, interned.
i64 decimal(i64 v);
// Free pool space at the fill mark, for data received from the system.
u8* pool_tail();
i64 pool_room();
// Makes a pair for n bytes already placed at the fill mark.
i64 commit_in_place(i64 n);
// The same for n bytes placed `skip` bytes after the fill mark; the skipped
// bytes are committed with them (a header the string leaves out).
i64 commit_in_place_after(i64 skip, i64 n);

}  // namespace zevo::str
