// The conversion helpers of the application header (zv_decimal,
// zv_parse_decimal, zv_str_to_bytes, zv_bytes_to_hex, zv_hex_to_bytes), run
// hosted against a small table that keeps strings and vectors the way the
// runtime's slots present them: vectors as (start, length) rows over one item
// arena, which zv_items reads in place. A runtime trap is an exception here,
// and the table refuses what the runtime refuses (a text operation on bytes
// that are not UTF-8, an offset inside a character, an item that is not a
// byte, a handle that names nothing), so a helper that leans on the wrong
// slot or reads past its input fails here as it would trap there.
#include "runtime/contract/zevo.h"
#include "runtime/values/utf8.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Trap {
  std::string why;
};

// The runtime's values, kept by the fake slots. Handles count from 1.
struct Values {
  zv_table table{};
  std::vector<std::string> strings;
  std::vector<zv_word> items = std::vector<zv_word>(1 << 20);
  zv_word items_used = 0;
  std::vector<zv_word> rows;  // start, length per vector
  zv_word vectors = 0;
};
Values* g = nullptr;

const std::string& string_of(zv_word s) {
  if (s < 1 || s > (zv_word)g->strings.size()) throw Trap{"bad string handle"};
  return g->strings[s - 1];
}
zv_word make_string(const std::string& bytes) {
  g->strings.push_back(bytes);
  return (zv_word)g->strings.size();
}
zv_word* items_of(zv_word v, zv_word* n) {
  if (v < 1 || v > g->vectors) throw Trap{"bad vector handle"};
  *n = g->rows[2 * (v - 1) + 1];
  return g->items.data() + g->rows[2 * (v - 1)];
}
zv_word make_vector(zv_word n) {
  if (g->items_used + n > (zv_word)g->items.size()) throw Trap{"item arena full"};
  g->rows.push_back(g->items_used);
  g->rows.push_back(n);
  for (zv_word i = 0; i < n; i++) g->items[g->items_used + i] = 0;
  g->items_used += n;
  return ++g->vectors;
}
bool is_text(const std::string& s) {
  return zevo::utf8::check((const zevo::u8*)s.data(), (zevo::i64)s.size()) == 0;
}

zv_word str_len(zv_table*, zv_word s) { return (zv_word)string_of(s).size(); }
zv_word str_eq(zv_table*, zv_word a, zv_word b) { return string_of(a) == string_of(b); }
zv_word str_char_at(zv_table*, zv_word s, zv_word i) {
  const std::string& b = string_of(s);
  if (i < 0 || i >= (zv_word)b.size()) throw Trap{"offset outside the string"};
  if (!is_text(b)) throw Trap{"not text"};
  const unsigned char c = (unsigned char)b[i];
  if (c < 0x80) return c;
  if (c < 0xc0) throw Trap{"offset inside a character"};
  const int extra = c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
  zv_word v = c & (0x3f >> extra);
  for (int k = 1; k <= extra; k++) v = v << 6 | ((unsigned char)b[i + k] & 0x3f);
  return v;
}
zv_word vec_zeros(zv_table*, zv_word n) {
  if (n < 0) throw Trap{"negative count"};
  return make_vector(n);
}
zv_word vec_count(zv_table*, zv_word v) {
  zv_word n;
  items_of(v, &n);
  return n;
}
zv_word vec_nth(zv_table*, zv_word v, zv_word i) {
  zv_word n;
  zv_word* a = items_of(v, &n);
  if (i < 0 || i >= n) throw Trap{"index outside the vector"};
  return a[i];
}
zv_word vec_set(zv_table*, zv_word v, zv_word i, zv_word x) {
  zv_word n;
  zv_word* a = items_of(v, &n);
  if (i < 0 || i >= n) throw Trap{"index outside the vector"};
  a[i] = x;
  return v;
}
std::string bytes_of(zv_word v) {
  zv_word n;
  const zv_word* a = items_of(v, &n);
  std::string out;
  for (zv_word i = 0; i < n; i++) {
    if (a[i] < 0 || a[i] > 255) throw Trap{"bytes/item-out-of-range"};
    out.push_back((char)a[i]);
  }
  return out;
}
zv_word bytes_copy(zv_table*, zv_word v) {
  const std::string b = bytes_of(v);
  const zv_word w = make_vector((zv_word)b.size());
  zv_word n;
  zv_word* a = items_of(w, &n);
  for (zv_word i = 0; i < n; i++) a[i] = (unsigned char)b[i];
  return w;
}
zv_word str_from_bytes(zv_table*, zv_word v) {
  const std::string b = bytes_of(v);
  if ((zv_word)b.size() > (zv_word)1 << 23) throw Trap{"string/too-large"};
  if (!is_text(b)) throw Trap{"utf8"};
  return make_string(b);
}

class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &values;
    values.rows.reserve(1 << 16);  // zv_items holds the rows' address
    zv_table& t = values.table;
    t.fuel = std::numeric_limits<zv_word>::max();
    t.str_len = str_len;
    t.str_eq = str_eq;
    t.str_char_at = str_char_at;
    t.vec_zeros = vec_zeros;
    t.vec_count = vec_count;
    t.vec_nth = vec_nth;
    t.vec_set = vec_set;
    t.bytes_copy = bytes_copy;
    t.str_from_bytes = str_from_bytes;
    // zv_items reads the rows and the arena in place, as the runtime lets it.
    t.vector_table = values.rows.data();
    t.item_arena = values.items.data();
  }
  void TearDown() override { g = nullptr; }

  zv_table* t() {
    values.table.vector_table = values.rows.data();
    return &values.table;
  }
  zv_word bytes(const std::string& b) {
    const zv_word v = make_vector((zv_word)b.size());
    zv_word n;
    zv_word* a = items_of(v, &n);
    for (zv_word i = 0; i < n; i++) a[i] = (unsigned char)b[i];
    return v;
  }

  Values values;
};

constexpr zv_word kMax = std::numeric_limits<zv_word>::max();
constexpr zv_word kMin = std::numeric_limits<zv_word>::min();

TEST_F(Helpers, DecimalTextOfEveryMagnitude) {
  const zv_word cases[] = {0,    1,        -1,       7,         9,           10,         -10,
                           42,   99,       100,      -100,      1000000,     -999999999, kMax,
                           kMin, kMin + 1, kMax - 1, 1ll << 53, -(1ll << 53)};
  for (zv_word v : cases) EXPECT_EQ(string_of(zv_decimal(t(), v)), std::to_string(v)) << v;
}

TEST_F(Helpers, ParseDecimalAcceptsItsFormOnly) {
  struct Case {
    const char* text;
    zv_word value;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"42", 42},
      {"-42", -42},
      {"9223372036854775807", kMax},
      {"-9223372036854775807", -kMax},
      {"000000000000000000000009223372036854775807", kMax},
      // Not of the form, or out of range: never a trap, always ZV_ABSENT.
      {"", ZV_ABSENT},
      {"-", ZV_ABSENT},
      {"+1", ZV_ABSENT},
      {" 1", ZV_ABSENT},
      {"1 ", ZV_ABSENT},
      {"--1", ZV_ABSENT},
      {"1-", ZV_ABSENT},
      {"1e3", ZV_ABSENT},
      {"0x10", ZV_ABSENT},
      {"9223372036854775808", ZV_ABSENT},
      {"-9223372036854775808", ZV_ABSENT},
      {"99999999999999999999", ZV_ABSENT},
      {"\xd9\xa1\xd9\xa2", ZV_ABSENT},  // Arabic-Indic digits one and two
      {"1\xc3\xa9", ZV_ABSENT},         // "1é"
      {"\xc3\xa9", ZV_ABSENT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zv_parse_decimal(t(), make_string(c.text)), c.value) << '"' << c.text << '"';
  for (zv_word v : {kMax, -kMax, (zv_word)0, (zv_word)-1, (zv_word)123456789})
    EXPECT_EQ(zv_parse_decimal(t(), zv_decimal(t(), v)), v);
}

TEST_F(Helpers, TextToBytesGivesTheUtf8Bytes) {
  const char* cases[] = {"",
                         "abc",
                         "\xc3\xa9",
                         "\xe2\x82\xac",
                         "\xf0\x9d\x84\x9e",
                         "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9ez\n",
                         "\x7f\xc2\x80\xef\xbf\xbf"};
  for (const char* c : cases) EXPECT_EQ(bytes_of(zv_str_to_bytes(t(), make_string(c))), c);
  EXPECT_THROW(zv_str_to_bytes(t(), make_string("\xff")), Trap);
}

TEST_F(Helpers, HexOfEveryByteAndBack) {
  std::string all;
  std::string hex;
  for (int b = 0; b < 256; b++) {
    all.push_back((char)b);
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(string_of(zv_bytes_to_hex(t(), bytes(all))), hex);
  EXPECT_EQ(bytes_of(zv_hex_to_bytes(t(), make_string(hex))), all);
  EXPECT_EQ(string_of(zv_bytes_to_hex(t(), bytes(""))), "");
  EXPECT_EQ(bytes_of(zv_hex_to_bytes(t(), make_string(""))), "");
  EXPECT_EQ(string_of(zv_bytes_to_hex(t(), bytes(std::string("\0\n", 2)))), "000a");
}

TEST_F(Helpers, HexOfAnItemThatIsNoByteTraps) {
  for (zv_word bad : {(zv_word)256, (zv_word)-1, kMin}) {
    const zv_word v = bytes("ab");
    vec_set(t(), v, 1, bad);
    try {
      zv_bytes_to_hex(t(), v);
      ADD_FAILURE() << bad << " was taken as a byte";
    } catch (const Trap& trap) {
      EXPECT_EQ(trap.why, "bytes/item-out-of-range") << bad;
    }
  }
}

TEST_F(Helpers, HexToBytesRefusesOtherText) {
  const char* cases[] = {
      "0",
      "abc",
      "0g",
      "AB",
      "0A",
      " 0",
      "00 ",
      "zz",
      "-1",
      "\xc3\xa9\xc3\xa9",  // "éé": judged at its first byte, never read from its middle
      "0\xc3\xa9"
      "0",  // "0é0"
      "00\xe2\x82\xac"
      "0",
  };
  for (const char* c : cases)
    EXPECT_EQ(zv_hex_to_bytes(t(), make_string(c)), ZV_ABSENT) << '"' << c << '"';
}

}  // namespace
