/*
 * Checks utf8::check against a table of byte strings: each input must give exactly one reason
 * code, with 0 for well-formed input.
 */
#include "runtime/values/utf8.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

// Passes the std::string to utf8::check as a byte pointer and a signed length. The cast makes the
// chars read as unsigned bytes.
static i64 check(const std::string& s) { return utf8::check((const u8*)s.data(), (i64)s.size()); }

TEST(Utf8, OneReasonPerInput) {
  struct Case {
    std::string bytes;
    i64 reason;
  } cases[] = {
      {"", 0},
      {"plain ascii text, longer than eight bytes", 0},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 0},
      {"\xC0\x80", 2},
      {"\xC1\xBF", 2},
      {"\xE0\x80\x80", 2},
      {"\xF0\x80\x80\x80", 2},
      {"\xED\xA0\x80", 6},
      {"\xF4\x90\x80\x80", 7},
      {"\xF5", 3},
      {"\xFF", 3},
      {"\x80", 1},
      {"abcdefgh\x80", 1},
      {"\xE2", 4},
      {"\xE2\x82", 4},
      {"\xF0\x9F\x98", 4},
      {"\xE2\x82\x41", 5},
      {"\xC3\x41", 5},
      {"\xF4\x8F\xBF\xBF", 0},
      {"\xED\x9F\xBF", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check(c.bytes), c.reason) << testing::PrintToString(c.bytes);
}
