// The memory routines that the compiler may call in freestanding code.
// Built with -fno-builtin so these loops are not turned back into calls.
#include "runtime/base/types.h"

using zevo::u8;
using zevo::usize;
using zevo::u64;

extern "C" {

void* memcpy(void* dst, const void* src, usize n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  while (n >= 8) {
    u64 w;
    __builtin_memcpy_inline(&w, s, 8);
    __builtin_memcpy_inline(d, &w, 8);
    d += 8, s += 8, n -= 8;
  }
  while (n--) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, usize n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  if (d == s || n == 0) return dst;
  if (d < s || d >= s + n) return memcpy(dst, src, n);
  while (n--) d[n] = s[n];
  return dst;
}

void* memset(void* dst, int c, usize n) {
  u8* d = (u8*)dst;
  while (n--) *d++ = (u8)c;
  return dst;
}

int memcmp(const void* a, const void* b, usize n) {
  const u8* x = (const u8*)a;
  const u8* y = (const u8*)b;
  for (usize i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

}  // extern "C"
