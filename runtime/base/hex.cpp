#include "runtime/base/hex.h"

namespace zevo::hex {
namespace {

struct PairTable {
  u8 c[512];
};
constexpr PairTable make_pairs() {
  constexpr char d[] = "0123456789abcdef";
  PairTable t{};
  for (int b = 0; b < 256; b++) {
    t.c[2 * b] = (u8)d[b >> 4];
    t.c[2 * b + 1] = (u8)d[b & 15];
  }
  return t;
}
constexpr PairTable kPairs = make_pairs();

// Nibble value of a character; 0xff for anything that is not a lowercase
// hexadecimal digit, so OR-ing the values of a text shows a bad one in the
// high bits.
struct NibbleTable {
  u8 v[256];
};
constexpr NibbleTable make_nibbles() {
  NibbleTable t{};
  for (int c = 0; c < 256; c++) t.v[c] = 0xff;
  for (int c = '0'; c <= '9'; c++) t.v[c] = (u8)(c - '0');
  for (int c = 'a'; c <= 'f'; c++) t.v[c] = (u8)(c - 'a' + 10);
  return t;
}
constexpr NibbleTable kNibbles = make_nibbles();

// Eight characters at a time (both targets are little-endian): a byte is a
// digit when its low seven bits lie in '0'..'9' or 'a'..'f' and its high bit
// is clear. The range tests add a constant to each 7-bit byte so that the
// byte's high bit tells the comparison; no sum leaves its byte.
constexpr u64 kOnes = 0x0101010101010101ull;
constexpr u64 kHigh = 0x8080808080808080ull;

inline u64 load8(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, 8);
  return w;
}

// The four bytes of eight characters, first byte lowest; the high bit of
// every byte of *bad that stands for a character outside the digits is set.
inline u64 decode8(u64 w, u64* bad) {
  const u64 y = w & (kOnes * 0x7f);
  const u64 digit = (y + kOnes * (0x80 - '0')) & ~(y + kOnes * (0x7f - '9'));
  const u64 letter = (y + kOnes * (0x80 - 'a')) & ~(y + kOnes * (0x7f - 'f'));
  *bad |= ~((digit | letter) & ~w) & kHigh;
  // '0'..'9' -> 0..9 by the low half; 'a'..'f' have low halves 1..6, plus 9.
  const u64 nib = (w & (kOnes * 0x0f)) + ((letter & kHigh) >> 7) * 9;
  // Byte 2k becomes (nibble 2k << 4) | nibble 2k+1; then the even bytes
  // are gathered into the low four.
  u64 t = ((nib << 4) | (nib >> 8)) & 0x00ff00ff00ff00ffull;
  t = (t | (t >> 8)) & 0x0000ffff0000ffffull;
  return (t | (t >> 16)) & 0xffffffffull;
}

}  // namespace

void encode(const u8* in, i64 n, u8* out) {
  for (i64 i = 0; i < n; i++) {
    const u8* p = kPairs.c + 2 * in[i];
    out[2 * i] = p[0];
    out[2 * i + 1] = p[1];
  }
}

bool decode(const u8* in, i64 h, u8* out) {
  u64 wide_bad = 0;
  i64 i = 0;
  for (; i + 16 <= h; i += 16) {
    const u64 v = decode8(load8(in + i), &wide_bad) | decode8(load8(in + i + 8), &wide_bad) << 32;
    __builtin_memcpy(out + (i >> 1), &v, 8);
  }
  u8 bad = wide_bad != 0 ? 0xff : 0;
  for (; i + 1 < h; i += 2) {
    u8 hi = kNibbles.v[in[i]];
    u8 lo = kNibbles.v[in[i + 1]];
    bad |= hi | lo;
    out[i >> 1] = (u8)(hi << 4 | (lo & 15));
  }
  return (bad & 0xf0) == 0;
}

}  // namespace zevo::hex
