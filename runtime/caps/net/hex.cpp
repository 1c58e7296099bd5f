#include "runtime/caps/net/hex.h"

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

}  // namespace

void encode(const u8* in, i64 n, u8* out) {
  for (i64 i = 0; i < n; i++) {
    const u8* p = kPairs.c + 2 * in[i];
    out[2 * i] = p[0];
    out[2 * i + 1] = p[1];
  }
}

bool decode(const u8* in, i64 h, u8* out) {
  u8 bad = 0;
  for (i64 i = 0; i + 1 < h; i += 2) {
    u8 hi = kNibbles.v[in[i]];
    u8 lo = kNibbles.v[in[i + 1]];
    bad |= hi | lo;
    out[i >> 1] = (u8)(hi << 4 | (lo & 15));
  }
  return (bad & 0xf0) == 0;
}

}  // namespace zevo::hex
