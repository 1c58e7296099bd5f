/*
 * Tests the text helpers: signed decimal formatting at both ends of the word range, strict decimal
 * parsing with its error and wrap-around cases, substring find and count, and exact string
 * equality.
 */
#include "runtime/base/text.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

// 32 bytes covers the longest output, the 20 characters of kWordMin.
static std::string fmt_signed(i64 v) {
  u8 buf[32];
  i64 n = text::format_signed(buf, v);
  return std::string((const char*)buf, (size_t)n);
}

TEST(Text, FormatSigned) {
  EXPECT_EQ(fmt_signed(0), "0");
  EXPECT_EQ(fmt_signed(-5), "-5");
  EXPECT_EQ(fmt_signed(9), "9");
  EXPECT_EQ(fmt_signed(10), "10");
  EXPECT_EQ(fmt_signed(kWordMax), "9223372036854775807");
  EXPECT_EQ(fmt_signed(kWordMin), "-9223372036854775808");
  EXPECT_EQ(fmt_signed(kWordMin + 1), "-9223372036854775807");
}

// Only plain digits parse, with leading zeros allowed. An empty string, a sign, a space or a
// letter gives -1, and more than 19 digits is refused by length. A 19-digit value above kWordMax
// wraps to a negative number instead, so a caller must treat any negative result as an error, not
// just -1.
TEST(Text, ParseDecimal) {
  struct Case {
    const char* in;
    i64 out;
  } cases[] = {
      {"", -1},
      {"007", 7},
      {"0", 0},
      {"9223372036854775807", kWordMax},
      {"9223372036854775808", kWordMin},  // wraps: callers see a negative value
      {"18446744073709551615", -1},       // 20 digits: refused by length
      {"9999999999999999999", (i64)9999999999999999999ull},
      {"+1", -1},
      {"1 ", -1},
      {"-1", -1},
      {"1a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(text::parse_decimal(c.in), c.out) << '"' << c.in << '"';
  EXPECT_LT(text::parse_decimal("9999999999999999999"), 0);
}

TEST(Text, FindAndCount) {
  auto find = [](const char* s, const char* c) {
    return text::find((const u8*)s, (i64)strlen(s), (const u8*)c, (i64)strlen(c));
  };
  auto count = [](const char* s, const char* c) {
    return text::count((const u8*)s, (i64)strlen(s), (const u8*)c, (i64)strlen(c));
  };
  // An empty pattern is found at offset 0; a pattern longer than the text is never found.
  EXPECT_EQ(find("abc", ""), 0);
  EXPECT_EQ(find("ab", "abc"), -1);
  EXPECT_EQ(find("xxabc", "abc"), 2);
  EXPECT_EQ(count("abab", "ab"), 2);
  EXPECT_EQ(count("aba", "ab"), 1);
  // Counting resumes after each match, so "aaa" holds one "aa", not two.
  EXPECT_EQ(count("aaa", "aa"), 1);  // occurrences do not overlap
  EXPECT_EQ(count("xyz", "ab"), 0);
}

TEST(Text, Exact) {
  // Equality needs the same length as well as the same bytes, so neither a prefix nor a longer
  // string matches.
  EXPECT_TRUE(text::exact("off", "off"));
  EXPECT_FALSE(text::exact("of", "off"));
  EXPECT_FALSE(text::exact("offf", "off"));
  EXPECT_TRUE(text::exact("", ""));
}
