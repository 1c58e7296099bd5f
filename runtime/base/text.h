// Byte routines and decimal format/parse shared by every formatter and parser
// in the runtime. Pure: no system calls, no global state.
#pragma once
#include "runtime/base/types.h"

namespace zevo::text {

// Copies n bytes, first to last; returns dst.
u8* copy(u8* dst, const u8* src, i64 n);
// 1 when the first n bytes agree.
bool equal(const u8* a, const u8* b, i64 n);
// Bytes before the first NUL.
i64 length(const char* s);
// Appends n bytes of s at buf + pos; returns pos + n.
i64 append(u8* buf, i64 pos, const char* s, i64 n);
template <usize N>
inline i64 append(u8* buf, i64 pos, const char (&s)[N]) {
  return append(buf, pos, s, (i64)N - 1);
}
// True when the NUL-terminated s is exactly the n bytes of c.
bool exact(const char* s, const char* c, i64 n);
template <usize N>
inline bool exact(const char* s, const char (&c)[N]) {
  return exact(s, c, (i64)N - 1);
}
// Smallest i with i + n <= len where the n bytes of c occur; -1 if none; an
// empty needle is found at 0.
i64 find(const u8* s, i64 len, const u8* c, i64 n);
// 0 when c does not occur, 1 when once, 2 when again after the end of the
// first occurrence (occurrences do not overlap).
int count(const u8* s, i64 len, const u8* c, i64 n);

// Decimal digits of v >= 0 at buf, no sign, no NUL; returns the count.
i64 format_unsigned(u8* buf, i64 v);
// Signed decimal; -2^63 is written as its fixed 20-byte text.
i64 format_signed(u8* buf, i64 v);
// 1 to 19 ASCII digits, leading zeros allowed, 64-bit wrap-around (so an
// out-of-range 19-digit text comes out negative); -1 when malformed.
i64 parse_decimal(const u8* s, i64 n);
inline i64 parse_decimal(const char* s) { return parse_decimal((const u8*)s, length(s)); }

}  // namespace zevo::text
