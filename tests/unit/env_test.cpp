/*
 * Unit tests pin down the environment reader: lookup finds a "NAME=" entry in an envp array,
 * fill_allow and allowed turn a comma list into a 256-bit wire mask, read_fuel and bounded_decimal
 * parse bounded decimals, read_flag applies one yes/no grammar, and unknown_setting with
 * nearest_setting catch misspelt ZEVO_ names. Each test is a table of inputs and expected results
 * walked by one loop, so a new case needs only a new row.
 */
#include "runtime/base/env.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;

// The key includes its "=", so "ZEVO_FUELX=1" and the bare "ZEVO_ARENA_USE" never match. Of the
// two ZEVO_FUEL entries the earlier one wins, giving "5" rather than "off". An entry with nothing
// after "=" yields an empty string, not null.
TEST(Env, LookupIsFirstMatchAndNeedsEquals) {
  // The trailing nullptr ends the array as in a real envp; the casts only drop const to fit char*.
  std::vector<char*> envp = {(char*)"ZEVO_FUELX=1",  (char*)"ZEVO_ARENA_USE", (char*)"ZEVO_FUEL=5",
                             (char*)"ZEVO_FUEL=off", (char*)"ZEVO_ALLOW=",    nullptr};
  EXPECT_STREQ(env::lookup(envp.data(), "ZEVO_FUEL="), "5");
  EXPECT_EQ(env::lookup(envp.data(), "ZEVO_ARENA_USE="), nullptr);
  EXPECT_STREQ(env::lookup(envp.data(), "ZEVO_ALLOW="), "");
  EXPECT_EQ(env::lookup(envp.data(), "ZEVO_COMMAND="), nullptr);
  // An envp holding nothing but its terminator finds nothing.
  std::vector<char*> empty = {nullptr};
  EXPECT_EQ(env::lookup(empty.data(), "ZEVO_FUEL="), nullptr);
}

// The mask is four 64-bit words, 4 × 64 = 256 bits. Every wire 0..255 whose bit is set is listed
// in ascending order, and the parse result is reported through ok.
static std::vector<int> allowed_set(const char* text, bool* ok) {
  u64 allow[4] = {0, 0, 0, 0};
  *ok = env::fill_allow(text, allow);
  std::vector<int> out;
  for (int w = 0; w < 256; w++)
    if (env::allowed(allow, w)) out.push_back(w);
  return out;
}

TEST(Env, AllowSet) {
  bool ok;
  // Absent text gives the default set {35, 37, 38, 39}, while "-" gives an empty set; both count
  // as success.
  EXPECT_EQ(allowed_set(nullptr, &ok), (std::vector<int>{35, 37, 38, 39}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(allowed_set("-", &ok), std::vector<int>{});
  EXPECT_TRUE(ok);
  EXPECT_EQ(allowed_set("37,46", &ok), (std::vector<int>{37, 46}));
  EXPECT_TRUE(ok);
  // Duplicates collapse and leading zeros still read as decimal, so "063" is 63.
  EXPECT_EQ(allowed_set("0,255,255,063", &ok), (std::vector<int>{0, 63, 255}));
  EXPECT_TRUE(ok);
  // Refused: empty items, stray commas, values over 255, non-digits, empty text, signs, spaces and
  // overflowing numbers. A 20-digit text is refused even though its value is 35, so the number of
  // digits is limited on its own, apart from the value.
  for (const char* bad : {"37,,46", "37,", ",37", "256", "3a", "", "-1", "--", " 37",
                          "9223372036854775808", "00000000000000000035"}) {
    allowed_set(bad, &ok);
    EXPECT_FALSE(ok) << '"' << bad << '"';
  }
  u64 allow[4] = {0, 0, 0, 0};
  env::fill_allow("255", allow);
  // allowed answers false for indexes outside 0..255 rather than testing a bit outside the four
  // words.
  EXPECT_FALSE(env::allowed(allow, 256));
  EXPECT_FALSE(env::allowed(allow, -1));
}

// Absent, empty or exactly lowercase "off" gives an unmetered budget of kMaxFuel.
// "9007199254740991" is the largest accepted value. Values that fit in 64 bits but exceed it, or
// that are written with 19 or more digits, are kTooLarge. Texts past the 64-bit range, zero,
// signs, other words and fractions are kNotPositive.
TEST(Env, Fuel) {
  using E = env::FuelError;
  struct Case {
    const char* in;
    i64 budget;
    bool metered;
    E error;
  } cases[] = {
      {nullptr, env::kMaxFuel, false, E::kNone},
      {"", env::kMaxFuel, false, E::kNone},
      {"off", env::kMaxFuel, false, E::kNone},
      {"5", 5, true, E::kNone},
      {"9007199254740991", env::kMaxFuel, true, E::kNone},
      {"000000000000000001", 1, true, E::kNone},  // 18 digits
      {"9007199254740992", 0, true, E::kTooLarge},
      {"0000000000000000001", 0, true, E::kTooLarge},  // 19 digits as written
      {"18446744073709551615", 0, true, E::kTooLarge},
      {"18446744073709551616", 0, true, E::kNotPositive},
      {"99999999999999999999", 0, true, E::kNotPositive},
      {"1234567890123456789012345", 0, true, E::kNotPositive},
      {"0", 0, true, E::kNotPositive},
      {"-1", 0, true, E::kNotPositive},
      {"OFF", 0, true, E::kNotPositive},
      {"1.5", 0, true, E::kNotPositive},
  };
  for (const Case& c : cases) {
    env::Fuel f = env::read_fuel(c.in);
    EXPECT_EQ(f.error, c.error) << (c.in ? c.in : "(absent)");
    // Budget and metered are compared only for accepted inputs; rejected rows are checked for
    // their error alone.
    if (c.error == E::kNone) {
      EXPECT_EQ(f.budget, c.budget);
      EXPECT_EQ(f.metered, c.metered);
    }
  }
}

// The result is the value when it lies within both bounds, inclusive, and -1 otherwise. 86400
// passes at the top, 86401 and 0 fail, empty text fails, and 65536 passes at the bottom.
TEST(Env, BoundedDecimal) {
  EXPECT_EQ(env::bounded_decimal("86400", 1, 86400), 86400);
  EXPECT_EQ(env::bounded_decimal("86401", 1, 86400), -1);
  EXPECT_EQ(env::bounded_decimal("0", 1, 86400), -1);
  EXPECT_EQ(env::bounded_decimal("", 1, 86400), -1);
  EXPECT_EQ(env::bounded_decimal("65536", 65536, 268435456), 65536);
}

// A name counts only when it starts the entry with the case-sensitive "ZEVO_" and has an "=". The
// suffix of ZEVO_CAP_RESOURCES_ must be a grantable wire number: 35, 43, 20 and 42 pass, while an
// empty suffix, "4x" and 44 are reported.
TEST(Env, UnknownSettingFindsMisspellings) {
  struct Case {
    std::vector<const char*> env;
    const char* want;  // the unknown name, or nullptr
  };
  const Case cases[] = {
      {{"PATH=/bin", "ZEVO_ALLOW=35", "ZEVO_CAP_RESOURCES_35=/srv", "ZEVO_EXPLAIN=1"}, nullptr},
      {{"ZEVO_ALOW=35", "ZEVO_FUEL=9"}, "ZEVO_ALOW"},
      {{"ZEVO_CAP_RESOURCES_43=127.0.0.1:8080", "ZEVO_CAP_RESOURCE_43=x"}, "ZEVO_CAP_RESOURCE_43"},
      {{"ZEVO_CAP_RESOURCES_=x"}, "ZEVO_CAP_RESOURCES_"},
      {{"ZEVO_CAP_RESOURCES_4x=x"}, "ZEVO_CAP_RESOURCES_4x"},
      {{"ZEVO_CAP_RESOURCES_44=x"}, "ZEVO_CAP_RESOURCES_44"},  // no wire 44 grant setting
      {{"ZEVO_CAP_RESOURCES_20=/bin/true", "ZEVO_CAP_RESOURCES_42=3,4"}, nullptr},
      {{"ZEVO_ALLOWED"}, nullptr},  // no "=": never read as a setting
      {{"ZEVO_=1"}, "ZEVO_"},
      {{"XZEVO_ALOW=1", "zevo_alow=1"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char*> envp;
    for (const char* e : c.env) envp.push_back((char*)e);
    envp.push_back(nullptr);
    // n starts at -1, so a found name whose length was never written would fail the comparison
    // below.
    i64 n = -1;
    const char* got = env::unknown_setting(envp.data(), &n);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.env[0];
    } else {
      ASSERT_NE(got, nullptr) << c.want;
      // The pointer is into the entry itself, and n covers the name without its "=".
      EXPECT_EQ(std::string(got, (size_t)n), c.want);
    }
  }
  // With a null envp and a null length pointer the result is null.
  EXPECT_EQ(env::unknown_setting(nullptr, nullptr), nullptr);
}

namespace {

// Absent means off and empty means on. The words are matched without regard to case, as "TRUE",
// "Yes" and "OFF" show. Any other text is malformed, including a trailing space, "2", and words
// with a letter missing or extra.
TEST(EnvFlags, OneGrammarForEveryFlag) {
  using zevo::env::Flag;
  struct Case {
    const char* text;
    Flag want;
  } cases[] = {
      {nullptr, Flag::kOff},    {"", Flag::kOn},           {"1", Flag::kOn},
      {"true", Flag::kOn},      {"TRUE", Flag::kOn},       {"Yes", Flag::kOn},
      {"on", Flag::kOn},        {"0", Flag::kOff},         {"false", Flag::kOff},
      {"No", Flag::kOff},       {"OFF", Flag::kOff},       {"2", Flag::kMalformed},
      {"1 ", Flag::kMalformed}, {"tru", Flag::kMalformed}, {"yess", Flag::kMalformed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zevo::env::read_flag(c.text), c.want) << (c.text ? c.text : "(absent)");
}

// The output buffer holds kMaxSettingName + 1 bytes, and a returned length of 0 means there is no
// suggestion. A missing letter, a swapped pair or a missing final "S" finds the known name. A
// wholly different name, a bare "ZEVO_" or an overlong name finds none.
TEST(EnvSettings, NearestSettingOfAMisspeltName) {
  struct Case {
    const char* name;
    const char* want;  // "" for none
  } cases[] = {
      {"ZEVO_CAP_RESOURCE_43", "ZEVO_CAP_RESOURCES_43"},
      {"ZEVO_ALOW", "ZEVO_ALLOW"},
      {"ZEVO_EXPLIAN", "ZEVO_EXPLAIN"},
      {"ZEVO_NET_HANDLE", "ZEVO_NET_HANDLES"},
      {"ZEVO_WALL_SECOND", "ZEVO_WALL_SECONDS"},
      {"ZEVO_SOMETHING_ELSE", ""},
      {"ZEVO_", ""},
      {"ZEVO_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
  };
  for (const Case& c : cases) {
    char out[zevo::env::kMaxSettingName + 1];
    const zevo::i64 n = zevo::env::nearest_setting(c.name, (zevo::i64)std::strlen(c.name), out);
    EXPECT_EQ(std::string(out, (size_t)n), c.want) << c.name;
  }
}

}  // namespace
