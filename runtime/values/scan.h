// Byte scans over string and byte-vector contents: equality, three-way
// comparison, substring search and character boundaries. Pure: no system
// calls, no global state. The loops read eight bytes at a time (both targets
// are little-endian) and fall back to single bytes at the ends.
#pragma once
#include "runtime/base/types.h"

namespace zevo::scan {

// True when the n bytes at a and b agree (n >= 0).
bool equal(const u8* a, const u8* b, i64 n);
// Unsigned byte order, then length: -1, 0 or 1.
i64 compare(const u8* a, i64 na, const u8* b, i64 nb);
// Offset of the first occurrence of the m bytes at q in the n bytes at p, or
// -1 when there is none (m >= 1).
i64 index_of(const u8* p, i64 n, const u8* q, i64 m);
// Offset of the first byte c at or after p[0], within n bytes; -1 if none.
i64 find_byte(const u8* p, i64 n, u8 c);
// True when offset i of the n bytes is a character boundary: i == n, or
// 0 <= i < n and byte i is not a continuation byte (10xxxxxx).
inline bool is_boundary(const u8* p, i64 n, i64 i) {
  return i == n || (i >= 0 && i < n && (p[i] & 0xC0) != 0x80);
}
// True when from and to are valid slice bounds of the n bytes at p:
// 0 <= from <= to <= n and both on character boundaries.
inline bool slice_ok(const u8* p, i64 n, i64 from, i64 to) {
  if (n < 0 || from < 0 || to < from || to > n) return false;
  return is_boundary(p, n, from) && is_boundary(p, n, to);
}
// Copies n bytes forward (source and destination do not overlap).
void copy(u8* dst, const u8* src, i64 n);

}  // namespace zevo::scan
