#include "runtime/values/scan.h"

namespace zevo::scan {
namespace {

inline u64 load(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, 8);
  return w;
}

constexpr u64 kLow = 0x0101010101010101ull;
constexpr u64 kHigh = 0x8080808080808080ull;

// Non-zero exactly when some byte of w is zero; the lowest set high bit marks
// the first zero byte (bits above it may be false positives).
inline u64 zero_bytes(u64 w) { return (w - kLow) & ~w & kHigh; }

// The high bit of each byte that is zero, and no other bit: exact per
// byte, so two such masks can be combined.
inline u64 exact_zero_bytes(u64 w) {
  constexpr u64 kLow7 = 0x7f7f7f7f7f7f7f7full;
  return ~(((w & kLow7) + kLow7) | w) & kHigh;
}

}  // namespace

bool equal(const u8* a, const u8* b, i64 n) {
  i64 i = 0;
  for (; i + 32 <= n; i += 32) {
    u64 d = (load(a + i) ^ load(b + i)) | (load(a + i + 8) ^ load(b + i + 8)) |
            (load(a + i + 16) ^ load(b + i + 16)) | (load(a + i + 24) ^ load(b + i + 24));
    if (d != 0) return false;
  }
  for (; i + 8 <= n; i += 8)
    if (load(a + i) != load(b + i)) return false;
  for (; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

i64 compare(const u8* a, i64 na, const u8* b, i64 nb) {
  i64 n = na < nb ? na : nb;
  i64 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 x = load(a + i), y = load(b + i);
    if (x != y) {
      // Little-endian: the lowest differing bit lies in the first differing byte.
      i += __builtin_ctzll(x ^ y) >> 3;
      return a[i] < b[i] ? -1 : 1;
    }
  }
  for (; i < n; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (na < nb) return -1;
  return na > nb ? 1 : 0;
}

i64 find_byte(const u8* p, i64 n, u8 c) {
  const u64 pattern = kLow * c;
  i64 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 z = zero_bytes(load(p + i) ^ pattern);
    if (z != 0) return i + (__builtin_ctzll(z) >> 3);
  }
  for (; i < n; i++)
    if (p[i] == c) return i;
  return -1;
}

// Candidate starts are filtered eight at a time by the needle's first and
// last bytes together; only candidates that match both are compared.
i64 index_of(const u8* p, i64 n, const u8* q, i64 m) {
  if (m <= 0 || m > n) return m == 0 ? 0 : -1;
  const u64 first = kLow * q[0], last = kLow * q[m - 1];
  i64 i = 0;
  for (; i + 7 + m <= n; i += 8) {
    u64 hits = exact_zero_bytes(load(p + i) ^ first) & exact_zero_bytes(load(p + i + m - 1) ^ last);
    while (hits != 0) {
      i64 j = i + (__builtin_ctzll(hits) >> 3);
      if (equal(p + j + 1, q + 1, m - 2 < 0 ? 0 : m - 2)) return j;
      hits &= hits - 1;
    }
  }
  for (; i + m <= n; i++)
    if (p[i] == q[0] && equal(p + i + 1, q + 1, m - 1)) return i;
  return -1;
}

void copy(u8* dst, const u8* src, i64 n) {
  i64 i = 0;
  for (; i + 32 <= n; i += 32) {
    u64 w0 = load(src + i), w1 = load(src + i + 8), w2 = load(src + i + 16),
        w3 = load(src + i + 24);
    __builtin_memcpy(dst + i, &w0, 8);
    __builtin_memcpy(dst + i + 8, &w1, 8);
    __builtin_memcpy(dst + i + 16, &w2, 8);
    __builtin_memcpy(dst + i + 24, &w3, 8);
  }
  for (; i + 8 <= n; i += 8) {
    u64 w = load(src + i);
    __builtin_memcpy(dst + i, &w, 8);
  }
  for (; i < n; i++) dst[i] = src[i];
}

}  // namespace zevo::scan
