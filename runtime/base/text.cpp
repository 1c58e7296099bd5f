/*
 * Provides the byte, search and decimal routines declared in text.h as plain loops over
 * caller-given buffers, with no library calls. Callers size the destination buffers.
 */
#include "runtime/base/text.h"

namespace zevo::text {

u8* copy(u8* dst, const u8* src, i64 n) {
  for (i64 i = 0; i < n; i++) dst[i] = src[i];
  return dst;
}

bool equal(const u8* a, const u8* b, i64 n) {
  for (i64 i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

i64 length(const char* s) {
  i64 n = 0;
  while (s[n] != 0) n++;
  return n;
}

i64 append(u8* buf, i64 pos, const char* s, i64 n) {
  copy(buf + pos, (const u8*)s, n);
  return pos + n;
}

bool exact(const char* s, const char* c, i64 n) {
  for (i64 i = 0; i < n; i++)
    if (s[i] != c[i] || s[i] == 0) return false;
  return s[n] == 0;
}

i64 find(const u8* s, i64 len, const u8* c, i64 n) {
  // For an empty or negative needle length, the result is 0 whenever the length fits in len.
  if (n <= 0) return n <= len ? 0 : -1;
  // Only positions holding the needle's first byte are compared further.
  const u8 first = c[0];
  for (i64 i = 0; i + n <= len; i++)
    if (s[i] == first && equal(s + i + 1, c + 1, n - 1)) return i;
  return -1;
}

int count(const u8* s, i64 len, const u8* c, i64 n) {
  i64 first = find(s, len, c, n);
  if (first < 0) return 0;
  i64 rest = first + n;
  // The second search begins after the first match, so "aaa" with "aa" finds 0, then searches "a"
  // and counts 1.
  return find(s + rest, len - rest, c, n) < 0 ? 1 : 2;
}

i64 format_unsigned(u8* buf, i64 v) {
  u64 x = (u64)v;
  i64 n = 1;
  // Counts the digits first so they can be written from the last position back. For example, 305
  // gives t = 305, 30, 3, so n = 3.
  for (u64 t = x; t >= 10; t /= 10) n++;
  for (i64 i = n - 1; i >= 0; i--) {
    buf[i] = (u8)('0' + x % 10);
    x /= 10;
  }
  return n;
}

i64 format_signed(u8* buf, i64 v) {
  if (v >= 0) return format_unsigned(buf, v);
  // -v would overflow here, so this value is written as fixed text.
  if (v == kWordMin) return append(buf, 0, "-9223372036854775808");
  buf[0] = '-';
  return 1 + format_unsigned(buf + 1, -v);
}

i64 parse_decimal(const u8* s, i64 n) {
  // An empty text or one longer than 19 digits is rejected before any digit is read.
  if (n <= 0 || n > 19) return -1;
  u64 v = 0;
  for (i64 i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (u64)(s[i] - '0');
  }
  return (i64)v;
}

}  // namespace zevo::text
