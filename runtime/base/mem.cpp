// The memory routines that the compiler may call in freestanding code.
// Built with -fno-builtin so these loops are not turned back into calls.
// They move eight bytes at a time through unaligned word loads and stores
// (both targets allow them) and fall back to single bytes at the ends.
#include "runtime/base/types.h"

using zevo::u64;
using zevo::u8;
using zevo::usize;

namespace {

inline u64 load(const u8* p) {
  u64 w;
  __builtin_memcpy_inline(&w, p, 8);
  return w;
}
inline void store(u8* p, u64 w) { __builtin_memcpy_inline(p, &w, 8); }

}  // namespace

extern "C" {

void* memcpy(void* dst, const void* src, usize n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  while (n >= 32) {
    u64 w0 = load(s), w1 = load(s + 8), w2 = load(s + 16), w3 = load(s + 24);
    store(d, w0);
    store(d + 8, w1);
    store(d + 16, w2);
    store(d + 24, w3);
    d += 32;
    s += 32;
    n -= 32;
  }
  while (n >= 8) {
    store(d, load(s));
    d += 8;
    s += 8;
    n -= 8;
  }
  while (n--) *d++ = *s++;
  return dst;
}

// Overlapping ranges: a forward copy when the destination lies below the
// source (each word is read before it is overwritten), else backward.
void* memmove(void* dst, const void* src, usize n) {
  u8* d = (u8*)dst;
  const u8* s = (const u8*)src;
  if (d == s || n == 0) return dst;
  if (d < s || d >= s + n) {
    if (d + n <= s || d >= s + n) return memcpy(dst, src, n);
    while (n >= 8) {
      store(d, load(s));
      d += 8;
      s += 8;
      n -= 8;
    }
    while (n--) *d++ = *s++;
    return dst;
  }
  while (n >= 8) {
    n -= 8;
    store(d + n, load(s + n));
  }
  while (n--) d[n] = s[n];
  return dst;
}

void* memset(void* dst, int c, usize n) {
  u8* d = (u8*)dst;
  const u64 w = 0x0101010101010101ull * (u8)c;
  while (n >= 8) {
    store(d, w);
    d += 8;
    n -= 8;
  }
  while (n--) *d++ = (u8)c;
  return dst;
}

int memcmp(const void* a, const void* b, usize n) {
  const u8* x = (const u8*)a;
  const u8* y = (const u8*)b;
  usize i = 0;
  while (i + 8 <= n && load(x + i) == load(y + i)) i += 8;
  for (; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

}  // extern "C"
