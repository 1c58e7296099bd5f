/*
 * Validates UTF-8 in one pass, returning the reason code of the first bad sequence, or 0 once
 * every sequence is complete.
 */
#include "runtime/values/utf8.h"

namespace zevo::utf8 {

static inline bool is_continuation(u8 c) { return (c & 0xC0) == 0x80; }

i64 check(const u8* p, i64 n) {
  i64 i = 0;
  while (i < n) {
    // ASCII runs dominate real text: skip eight bytes at a time.
    while (i + 8 <= n) {
      u64 w;
      __builtin_memcpy(&w, p + i, 8);
      // A high bit in any of the eight bytes stops the skip; the byte-by-byte path below then
      // finds that byte.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    u8 b = p[i];
    if (b < 0x80) {
      i += 1;
      continue;
    }
    if (b < 0xC0) return 1;
    if (b < 0xC2) return 2;
    if (b > 0xF4) return 3;
    if (i + 1 >= n) return 4;
    u8 c = p[i + 1];
    i64 k = b < 0xE0 ? 1 : (b < 0xF0 ? 2 : 3);
    if (!is_continuation(c)) return 5;
    // E0 80 80 would encode U+0000 in three bytes, so it is refused as overlong.
    if ((b == 0xE0 && c < 0xA0) || (b == 0xF0 && c < 0x90)) return 2;
    if (b == 0xED && c >= 0xA0) return 6;
    if (b == 0xF4 && c >= 0x90) return 7;
    for (i64 j = 2; j <= k; j++) {
      if (i + j >= n) return 4;
      if (!is_continuation(p[i + j])) return 5;
    }
    i += k + 1;
  }
  return 0;
}

}  // namespace zevo::utf8
