/*
 * Tests the byte-string routines in scan: compare, index_of, equal, copy and slice_ok. Fixed
 * tables pin exact results. A seeded random loop then checks each routine against std::string,
 * using short strings made of four byte values, two of them with the high bit set.
 */
#include "runtime/values/scan.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace zevo;

static const u8* B(const std::string& s) { return (const u8*)s.data(); }
static i64 N(const std::string& s) { return (i64)s.size(); }

// Folds std::string::compare into -1, 0 or 1, the values scan::compare is expected to return.
static i64 reference_compare(const std::string& a, const std::string& b) {
  int c = a.compare(b);  // std::string compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(ValuesScan, CompareTable) {
  struct Case {
    std::string a, b;
    i64 want;
  } cases[] = {
      {"", "", 0},
      {"ab", "abc", -1},
      {"b", "abc", 1},
      {"abc", "abc", 0},
      {"\x7f", "\x80", -1},
      {"\xff", "\x01", 1},
      {"abcdefghij", "abcdefghik", -1},
      {"abcdefgh\xc3\xa9", "abcdefgh\xc3\xa8", 1},
      {std::string(40, 'x') + "a", std::string(40, 'x') + "b", -1},
      {std::string(17, 'q'), std::string(16, 'q'), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan::compare(B(c.a), N(c.a), B(c.b), N(c.b)), c.want) << c.a << " / " << c.b;
    // Swapping the operands must negate the result; for equal strings, -0 is still 0.
    EXPECT_EQ(scan::compare(B(c.b), N(c.b), B(c.a), N(c.a)), -c.want) << c.b << " / " << c.a;
  }
}

TEST(ValuesScan, IndexOfTable) {
  struct Case {
    std::string s, needle;
    i64 want;
  } cases[] = {
      {"MemTotal:  8192 kB", "MemTotal:", 0},
      {"abc", "abcd", -1},
      {"abc", "c", 2},
      {"aaaaaaaaaaaaaaaaab", "aab", 15},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", "y", 36},
      {"abcabcabd", "abd", 6},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9", 0},
      {"0123456789", "89", 8},
      {"0123456789", "90", -1},
      {"", "a", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan::index_of(B(c.s), N(c.s), B(c.needle), N(c.needle)), c.want) << c.s;
}

// Random strings over a small alphabet against the standard library, so
// that word-boundary positions and near-misses are all exercised.
TEST(ValuesScan, AgreesWithReferenceOnRandomInput) {
  // The fixed seed makes a failing round repeat on every run.
  std::mt19937 rng(7);
  auto make = [&](size_t n) {
    std::string s(n, 'a');
    for (char& ch : s) ch = "ab\x80\xff"[rng() % 4];
    return s;
  };
  for (int round = 0; round < 4000; round++) {
    std::string a = make(rng() % 40), b = make(rng() % 40);
    // In about one round in three, b becomes a prefix of a plus up to two extra bytes, so shared
    // prefixes and near-equal strings come up often.
    if (rng() % 3 == 0) b = a.substr(0, rng() % (a.size() + 1)) + make(rng() % 3);
    // equal is given only the shorter length, so its answer is checked against the matching
    // prefixes.
    EXPECT_EQ(
        scan::equal(B(a), B(b), (i64)std::min(a.size(), b.size())),
        a.substr(0, std::min(a.size(), b.size())) == b.substr(0, std::min(a.size(), b.size())));
    EXPECT_EQ(scan::compare(B(a), N(a), B(b), N(b)), reference_compare(a, b));
    std::string needle = make(1 + rng() % 4);
    size_t want = a.find(needle);
    EXPECT_EQ(scan::index_of(B(a), N(a), B(needle), N(needle)),
              want == std::string::npos ? -1 : (i64)want);
    std::string dst(a.size(), '\0');
    scan::copy((u8*)dst.data(), B(a), N(a));
    EXPECT_EQ(dst, a);
  }
}

TEST(ValuesScan, SliceBoundaries) {
  // Byte 0 is 'a' and bytes 1 and 2 encode é, so only 0, 1 and 3 are boundaries. Any bound of 2,
  // as in {2, 3}, splits the character and is rejected.
  const std::string s = "a\xc3\xa9";  // 'aé'
  struct Case {
    i64 from, to;
    bool ok;
  } cases[] = {
      {1, 3, true},  {0, 2, false}, {3, 3, true},   {0, 0, true},  {0, 3, true},
      {2, 3, false}, {0, 4, false}, {-1, 1, false}, {2, 1, false}, {1, 1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan::slice_ok(B(s), N(s), c.from, c.to), c.ok) << c.from << ".." << c.to;
  // A zero-length string still accepts the empty slice 0..0.
  EXPECT_TRUE(scan::slice_ok(B(s), 0, 0, 0));
}
