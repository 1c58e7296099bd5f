/*
 * Computes SHA-256 in caller-supplied working storage. Whole 64-byte blocks are compressed where
 * they lie in the message. The leftover bytes and the padding are then built in the work record's
 * tail and compressed as one or two more blocks. Finally the eight state words are written out
 * big-endian.
 */
#include "runtime/caps/misc/sha256.h"

namespace zevo::sha256 {

namespace {

constexpr u32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr u32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses one 64-byte block into w->state, using w->schedule as scratch for the 64 message
// words.
void block(Work* w, const u8* p) {
  u32* s = w->schedule;
  // The first 16 schedule words are the block read as big-endian 32-bit words.
  for (int i = 0; i < 16; i++)
    s[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
  // Each later word mixes four earlier ones, so the words must be filled in index order.
  for (int i = 16; i < 64; i++) {
    u32 s0 = rotr(s[i - 15], 7) ^ rotr(s[i - 15], 18) ^ (s[i - 15] >> 3);
    u32 s1 = rotr(s[i - 2], 17) ^ rotr(s[i - 2], 19) ^ (s[i - 2] >> 10);
    s[i] = s[i - 16] + s0 + s[i - 7] + s1;
  }
  u32 a = w->state[0], b = w->state[1], c = w->state[2], d = w->state[3];
  u32 e = w->state[4], f = w->state[5], g = w->state[6], h = w->state[7];
  for (int i = 0; i < 64; i++) {
    u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + s[i];
    u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding onto the previous state chains the blocks together; overwriting it would lose every
  // earlier block.
  w->state[0] += a;
  w->state[1] += b;
  w->state[2] += c;
  w->state[3] += d;
  w->state[4] += e;
  w->state[5] += f;
  w->state[6] += g;
  w->state[7] += h;
}

}  // namespace

void digest(const u8* msg, i64 n, Work* w, u8* out) {
  for (int i = 0; i < 8; i++) w->state[i] = kInitial[i];
  const i64 full = n / 64;
  for (i64 b = 0; b < full; b++) block(w, msg + 64 * b);

  // The remaining bytes, the 1 bit, zeros and the 64-bit big-endian bit
  // length; a second block when 56 or more bytes remain.
  const i64 rest = n - 64 * full;
  // The 0x80 byte and the 8 length bytes must follow the rest: a rest of 55 fits in 64 bytes
  // (55+1+8), while a rest of 56 needs 128.
  const i64 tail_len = rest < 56 ? 64 : 128;
  for (i64 i = 0; i < rest; i++) w->tail[i] = msg[64 * full + i];
  w->tail[rest] = 0x80;
  for (i64 i = rest + 1; i < tail_len - 8; i++) w->tail[i] = 0;
  const u64 bits = (u64)n << 3;
  // The bit count fills the last 8 bytes, with its least significant byte at the very end.
  for (int i = 0; i < 8; i++) w->tail[tail_len - 1 - i] = (u8)(bits >> (8 * i));
  for (i64 off = 0; off < tail_len; off += 64) block(w, w->tail + off);

  // The digest is each state word in order, most significant byte first.
  for (int i = 0; i < 8; i++) {
    out[4 * i] = (u8)(w->state[i] >> 24);
    out[4 * i + 1] = (u8)(w->state[i] >> 16);
    out[4 * i + 2] = (u8)(w->state[i] >> 8);
    out[4 * i + 3] = (u8)w->state[i];
  }
}

}  // namespace zevo::sha256
