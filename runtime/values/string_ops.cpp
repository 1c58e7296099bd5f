// String operations of the interface table. Offsets and lengths count bytes;
// operations that read text require accepted text first. Every check comes
// before anything is written.
#include "runtime/base/explain.h"
#include "runtime/trap/trap.h"
#include "runtime/values/scan.h"
#include "runtime/values/strings.h"
#include "runtime/values/values.h"

namespace zevo::values {

// Raw byte equality: needs no accepted text; different lengths answer 0
// without looking at the bytes.
extern "C" i64 zevo_str_eq(zv_table*, i64 s, i64 t) {
  i64 a = str::length(s);
  i64 b = str::length(t);
  if (a != b) return 0;
  const u8* p = str::bytes(s);
  const u8* q = str::bytes(t);
  return scan::equal(p, q, a) ? 1 : 0;
}

namespace {

// Every check of concatenation and its two paths, as written out step by
// step; the fast path below hands everything unusual to it.
i64 concat_general(i64 s, i64 t) {
  State& g = state;
  i64 a = str::length(s);
  i64 b = str::length(t);
  if (a < 0 || b < 0 || a > kWordMax - b) trap::plain();
  const u8* p = str::bytes(s);
  const u8* q = str::bytes(t);
  str::require_accepted(s);
  str::require_accepted(t);
  const i64 top = g.pool_used;
  const i64 ref = str::pair(s)[0];
  const bool in_place = ref < 0 && ~ref + a == top;
  const i64 added = in_place ? b : a + b;
  if (added > kPoolCapacity - top) trap::budget(report::kBudgetPool);
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  u8* dst = g.string_pool + top;
  if (in_place) {
    scan::copy(dst, q, b);
    g.pool_used = top + b;
    return str::mark_accepted(str::new_pair(ref, a + b));
  }
  scan::copy(dst, p, a);
  scan::copy(dst + a, q, b);
  g.pool_used = top + a + b;
  g.string_copied_bytes += a + b;
  return str::mark_accepted(str::new_pair(~top, a + b));
}

}  // namespace

// s then t. When s is the newest pool string (its bytes end at the fill
// mark) only t's bytes are appended; otherwise both are copied.
//
// The common case of a chain of appends is settled here with one look at
// each pair: both handles valid, both strings already flagged as accepted,
// s in the pool ending at the fill mark, t resolvable. Its checks are those
// of the general path and come in the same order before anything is
// written; any other case goes to the general path untouched.
extern "C" i64 zevo_str_concat(zv_table*, i64 s, i64 t) {
  State& g = state;
  const i64 count = g.pair_count;
  if (s > 0 && s <= count && t > 0 && t <= count && g.validated_flags[s - 1] == str::kAccepted &&
      g.validated_flags[t - 1] == str::kAccepted) {
    const i64* ps = g.pair_table + 2 * (s - 1);
    const i64* pt = g.pair_table + 2 * (t - 1);
    const i64 ref = ps[0], a = ps[1], b = pt[1];
    const i64 top = g.pool_used;
    // s ends at the fill mark: 0 <= a <= top and its offset is top - a, so it
    // resolves; t's bytes lie in the image or below the fill mark, so the
    // bytes written never overlap them.
    const u8* q = str::resolve(pt[0], b);
    if (ref < 0 && a >= 0 && a <= top && ~ref == top - a && q != nullptr && a <= kWordMax - b) {
      if (b > kPoolCapacity - top) trap::budget(report::kBudgetPool);
      if (count >= kPairCapacity) trap::budget(report::kBudgetPairs);
      u8* dst = g.string_pool + top;
      if (b <= 8) {
        for (i64 i = 0; i < b; i++) dst[i] = q[i];
      } else {
        scan::copy(dst, q, b);
      }
      g.pool_used = top + b;
      g.pair_table[2 * count] = ref;
      g.pair_table[2 * count + 1] = a + b;
      g.validated_flags[count] = str::kAccepted;
      g.pair_count = count + 1;
      return count + 1;
    }
  }
  return concat_general(s, t);
}

// Bytes from..to-1 of s, sharing them; both bounds on character boundaries.
extern "C" i64 zevo_str_slice(zv_table*, i64 s, i64 from, i64 to) {
  i64* pr = str::pair(s);
  i64 n = pr[1];
  if (n < 0 || from < 0 || to < from || to > n) {
    explain::cause("str-slice: the bounds lie outside the string");
    trap::plain();
  }
  const u8* p = str::bytes(s);
  str::require_accepted(s);
  if (!scan::slice_ok(p, n, from, to)) {
    explain::cause("str-slice: the bounds must lie on character boundaries");
    trap::plain();
  }
  i64 ref = pr[0];
  return str::mark_accepted(str::new_pair(ref >= 0 ? ref + from : ref - from, to - from));
}

// Scalar value of the character starting at byte i; a continuation byte is
// not a character start.
extern "C" i64 zevo_str_char_at(zv_table*, i64 s, i64 i) {
  i64 n = str::length(s);
  if (n < 0 || i < 0 || i >= n) {
    explain::cause_number("str-char-at: offset", i, " lies outside the string");
    trap::plain();
  }
  const u8* p = str::bytes(s);
  str::require_accepted(s);
  u8 b = p[i];
  if (b < 0x80) return b;
  if (b < 0xC0) {
    explain::cause_number("str-char-at: offset", i, " is inside a character, not at its start");
    trap::plain();
  }
  if (b < 0xE0) return ((i64)(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
  if (b < 0xF0) return ((i64)(b & 0x0F) << 12) | ((i64)(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
  return ((i64)(b & 0x07) << 18) | ((i64)(p[i + 1] & 0x3F) << 12) | ((i64)(p[i + 2] & 0x3F) << 6) |
         (p[i + 3] & 0x3F);
}

// First byte offset of needle in s, or -1; an empty needle is refused.
extern "C" i64 zevo_str_index_of(zv_table*, i64 s, i64 needle) {
  i64 n = str::length(s);
  i64 m = str::length(needle);
  if (n < 0 || m <= 0) {
    explain::cause("str-index-of: the needle is empty");
    trap::plain();
  }
  const u8* p = str::bytes(s);
  const u8* q = str::bytes(needle);
  str::require_accepted(s);
  str::require_accepted(needle);
  if (m > n) return -1;
  return scan::index_of(p, n, q, m);
}

// Byte order (which is code point order for UTF-8), then length.
extern "C" i64 zevo_str_compare(zv_table*, i64 s, i64 t) {
  i64 a = str::length(s);
  i64 b = str::length(t);
  if (a < 0 || b < 0) trap::plain();
  const u8* p = str::bytes(s);
  const u8* q = str::bytes(t);
  str::require_accepted(s);
  str::require_accepted(t);
  return scan::compare(p, a, q, b);
}

}  // namespace zevo::values
