/*
 * Tests format_line, which renders an explain::State as one bounded line: "zevo: ", the cause, an
 * optionally quoted detail, an optional tail, an errno part and the version in parentheses. The
 * errno name and text tables behind that errno part are tested too. with() builds a State by
 * copying a C string into its detail bytes.
 */
#include "runtime/base/explain.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

namespace {

std::string line(const explain::State& s) {
  // kLineBytes is the most format_line may write; the returned count sets the string length.
  u8 buf[explain::kLineBytes];
  i64 n = explain::format_line(buf, s, "zevo 9.9.9");
  return std::string((const char*)buf, (size_t)n);
}

// detail_len doubles as the copy index, so it ends equal to the string length. A null detail
// leaves has_detail false and prints no quotes.
explain::State with(const char* what, const char* detail, const char* after, i64 err) {
  explain::State s{};
  s.what = what;
  if (detail != nullptr) {
    s.has_detail = true;
    for (; detail[s.detail_len] != 0; s.detail_len++)
      s.detail[s.detail_len] = (u8)detail[s.detail_len];
  }
  s.after = after;
  s.err = err;
  return s;
}

}  // namespace

TEST(Explain, LinesNameTheCause) {
  struct Case {
    explain::State s;
    const char* want;
  };
  // An err of 0 adds nothing. A known errno adds its name and text. Unknown 4000 shows as "error
  // 4000".
  const Case cases[] = {
      {with("ZEVO_ALLOW", "35;37", " is not a list of wire numbers 0 to 255 separated by \",\"", 0),
       "zevo: ZEVO_ALLOW \"35;37\" is not a list of wire numbers 0 to 255 separated by \",\" "
       "(zevo 9.9.9)\n"},
      {with("cannot open", "/srv/a b", nullptr, 2),
       "zevo: cannot open \"/srv/a b\": ENOENT (no such file or directory) (zevo 9.9.9)\n"},
      {with("cannot listen on", "0.0.0.0:18714", nullptr, 98),
       "zevo: cannot listen on \"0.0.0.0:18714\": EADDRINUSE (address already in use) "
       "(zevo 9.9.9)\n"},
      {with("a bare cause", nullptr, nullptr, 0), "zevo: a bare cause (zevo 9.9.9)\n"},
      {with("unknown error", nullptr, nullptr, 4000),
       "zevo: unknown error: error 4000 (zevo 9.9.9)\n"},
      // Bytes that would break the line, quotes and backslashes are escaped.
      {with("path", "a\n\"b\\\xff", nullptr, 0),
       "zevo: path \"a\\x0a\\x22b\\x5c\\xff\" (zevo 9.9.9)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.s), c.want);
  explain::State bare = with("wire", "43", " (net/listen) is not in ZEVO_ALLOW", 0);
  // bare prints the detail without quotes, so the tail reads on directly.
  bare.bare = true;
  EXPECT_EQ(line(bare), "zevo: wire 43 (net/listen) is not in ZEVO_ALLOW (zevo 9.9.9)\n");
  explain::State none{};
  // A zeroed State with no cause still prints a line, with "stopped".
  EXPECT_EQ(line(none), "zevo: stopped (zevo 9.9.9)\n");
}

// The escaped detail is longer than a line. The output is cut rather than wrapped: it stays within
// kLineBytes, and its only newline is the last byte.
TEST(Explain, LongDetailsStayOnOneBoundedLine) {
  explain::State s{};
  s.what = "cannot open";
  s.has_detail = true;
  s.detail_len = explain::kDetailBytes;
  for (i64 i = 0; i < s.detail_len; i++) s.detail[i] = 0x01;  // four bytes each when shown
  s.cut = true;
  s.err = 2;
  std::string l = line(s);
  EXPECT_LE(l.size(), (size_t)explain::kLineBytes);
  EXPECT_EQ(l.back(), '\n');
  EXPECT_EQ(l.find('\n'), l.size() - 1);
}

TEST(Explain, ErrorNames) {
  EXPECT_STREQ(explain::errno_name(13), "EACCES");
  EXPECT_STREQ(explain::errno_text(28), "no space left on device");
  // Zero and numbers outside the table have no name, and the result is null.
  EXPECT_EQ(explain::errno_name(0), nullptr);
  EXPECT_EQ(explain::errno_name(9999), nullptr);
}
