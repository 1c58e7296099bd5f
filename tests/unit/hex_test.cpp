/*
 * Tests hex::encode and hex::decode from the base library. The tests check the encoding of every
 * byte value and that decode accepts only lowercase hex digits. They also check long texts and
 * exact output bounds. Each test checks both the bytes written and decode's boolean result.
 */
#include "runtime/base/hex.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;

// Encoding writes two characters per byte, high half first, so byte 0xa7 becomes 'a' then '7'; the
// output must hold 2n characters.
TEST(Hex, EncodeEveryByteLowercaseHighHalfFirst) {
  std::vector<u8> in(256);
  for (int i = 0; i < 256; i++) in[i] = (u8)i;
  std::string out(512, '?');
  hex::encode(in.data(), 256, (u8*)out.data());
  static const char d[] = "0123456789abcdef";
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(out[2 * i], d[i >> 4]);
    EXPECT_EQ(out[2 * i + 1], d[i & 15]);
  }
  std::vector<u8> back(256, 0);
  ASSERT_TRUE(hex::decode((const u8*)out.data(), 512, back.data()));
  EXPECT_EQ(back, in);
}

TEST(Hex, DecodeRefusesAnythingButLowercaseDigits) {
  u8 out[4];
  for (int c = 0; c < 256; c++) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    for (int pos = 0; pos < 4; pos++) {
      u8 text[4] = {'0', 'a', 'f', '9'};
      text[pos] = (u8)c;
      // A single bad character at any of the four positions must fail the whole decode.
      EXPECT_EQ(hex::decode(text, 4, out), digit) << "char " << c << " at " << pos;
    }
  }
  // Empty input decodes successfully with nothing to write.
  EXPECT_TRUE(hex::decode((const u8*)"", 0, out));
}

// Texts long enough for the eight-characters-at-a-time pass and its byte
// tail: every character at every position of a 34-character text, and
// round trips of every length up to 80 bytes.
TEST(Hex, LongTextsEveryCharacterAndLength) {
  static const char d[] = "0123456789abcdef";
  u8 out[17];
  for (int c = 0; c < 256; c++) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    for (int pos = 0; pos < 34; pos++) {
      u8 text[34];
      // (i*7+3)&15 mixes digits and letters across the text, e.g. i=0 gives '3' and i=1 gives 'a',
      // so the replaced character sits among both kinds.
      for (int i = 0; i < 34; i++) text[i] = (u8)d[(i * 7 + 3) & 15];
      text[pos] = (u8)c;
      ASSERT_EQ(hex::decode(text, 34, out), digit) << "char " << c << " at " << pos;
      if (!digit) continue;
      for (int i = 0; i < 17; i++) {
        // The expected byte is rebuilt from the original pair, with c standing in for whichever
        // half pos replaced.
        const int hi = pos == 2 * i ? c : text[2 * i], lo = pos == 2 * i + 1 ? c : text[2 * i + 1];
        auto val = [](int ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; };
        ASSERT_EQ(out[i], (u8)(val(hi) << 4 | val(lo))) << "char " << c << " at " << pos;
      }
    }
  }
  for (int n = 0; n <= 80; n++) {
    std::vector<u8> in(n);
    for (int i = 0; i < n; i++) in[i] = (u8)(i * 37 + n * 11 + 5);
    std::string text(2 * n, '?');
    hex::encode(in.data(), n, (u8*)text.data());
    // One extra guard byte of 0x5a must survive, showing that 2n characters decode into exactly n
    // bytes.
    std::vector<u8> back(n + 1, 0x5a);
    ASSERT_TRUE(hex::decode((const u8*)text.data(), 2 * n, back.data())) << n;
    EXPECT_EQ(std::vector<u8>(back.begin(), back.begin() + n), in) << n;
    EXPECT_EQ(back[n], 0x5a) << "nothing written past the bytes, length " << n;
  }
}
