// String operations of the interface table.
#include "runtime/interface/ops.h"
#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"
#include "runtime/values/strings.h"

using namespace zevo;

// Raw byte equality: needs no accepted text; different lengths answer 0
// without looking at the bytes.
extern "C" i64 zevo_str_eq(zv_table*, i64 s, i64 t) {
  i64 a = str::length(s);
  i64 b = str::length(t);
  if (a != b) return 0;
  const u8* p = str::bytes(s);
  const u8* q = str::bytes(t);
  return __builtin_memcmp(p, q, (usize)a) == 0 ? 1 : 0;
}

// Scalar value of the character starting at byte i; a continuation byte is
// not a character start.
extern "C" i64 zevo_str_char_at(zv_table*, i64 s, i64 i) {
  i64 n = str::length(s);
  if (n < 0 || i < 0 || i >= n) trap::plain();
  const u8* p = str::bytes(s);
  str::require_accepted(s);
  u8 b = p[i];
  if (b < 0x80) return b;
  if (b < 0xC0) trap::plain();
  if (b < 0xE0) return ((i64)(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
  if (b < 0xF0) return ((i64)(b & 0x0F) << 12) | ((i64)(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
  return ((i64)(b & 0x07) << 18) | ((i64)(p[i + 1] & 0x3F) << 12) | ((i64)(p[i + 2] & 0x3F) << 6) |
         (p[i + 3] & 0x3F);
}
