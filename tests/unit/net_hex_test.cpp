/*
 * Tests the network library's hex::encode and hex::decode. Every byte encodes to two lowercase
 * characters, high half first, and decodes back. Decode fails on any character outside 0-9 and
 * a-f, while empty input succeeds.
 */
#include "runtime/caps/net/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zevo;

TEST(NetHex, EncodeEveryByteLowercaseHighHalfFirst) {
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

TEST(NetHex, DecodeRefusesAnythingButLowercaseDigits) {
  u8 out[4];
  for (int c = 0; c < 256; c++) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    for (int pos = 0; pos < 4; pos++) {
      u8 text[4] = {'0', 'a', 'f', '9'};
      text[pos] = (u8)c;
      EXPECT_EQ(hex::decode(text, 4, out), digit) << "char " << c << " at " << pos;
    }
  }
  EXPECT_TRUE(hex::decode((const u8*)"", 0, out));
}
