/*
 * Tests the broker's text helpers. parse_fds reads a setting that names a pair of descriptors.
 * is_refusal spots a reply that starts with '!'. refusal_line turns such a reply into a trap line
 * that names the refusal.
 */
#include "runtime/caps/broker/broker_text.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

// An accepted pair is two distinct decimal numbers from 3 to 1023 joined by one comma. Leading
// zeros are allowed up to 19 digits in all; 20-digit text is refused before it could wrap into
// range.
TEST(MiscBroker, DescriptorSetting) {
  struct Case {
    const char* value;
    i64 w, r;  // 0: malformed
  } cases[] = {
      {"5,6", 5, 6},
      {"3,1023", 3, 1023},
      {"0005,06", 5, 6},
      {"1023,3", 1023, 3},
      {"0000000000000000005,6", 5, 6},
      {nullptr, 0, 0},
      {"", 0, 0},
      {"5", 0, 0},
      {"5,5", 0, 0},
      {"2,6", 0, 0},
      {"5,2", 0, 0},
      {"5,1024", 0, 0},
      {"5,6,7", 0, 0},
      {"5, 6", 0, 0},
      {"5 ,6", 0, 0},
      {"+5,6", 0, 0},
      {"5,-6", 0, 0},
      {",6", 0, 0},
      {"5,", 0, 0},
      {",", 0, 0},
      {"5;6", 0, 0},
      {"00000000000000000005,6", 0, 0},  // 20 digits
      {"18446744073709551621,6", 0, 0},  // 20 digits that wrap to 5
      {"9223372036854775813,6", 0, 0},   // 19 digits that wrap negative
  };
  for (const Case& c : cases) {
    // Seeding both outputs with -7 shows that a refused setting leaves them untouched.
    i64 w = -7, r = -7;
    bool ok = broker::parse_fds(c.value, &w, &r);
    EXPECT_EQ(ok, c.w != 0) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(w, ok ? c.w : -7);
    EXPECT_EQ(r, ok ? c.r : -7);
  }
}

TEST(MiscBroker, Refusals) {
  auto refusal = [](const std::string& reply) {
    return broker::is_refusal((const u8*)reply.data(), (i64)reply.size());
  };
  // A refusal is any reply whose first byte is '!', the bare '!' included; an empty reply or a '!'
  // further in does not count.
  EXPECT_TRUE(refusal("!"));
  EXPECT_TRUE(refusal("!net/denied"));
  EXPECT_FALSE(refusal(""));
  EXPECT_FALSE(refusal("ok!"));
  EXPECT_FALSE(refusal(" !x"));
}

TEST(MiscBroker, RefusalLines) {
  // The name is the run after '!' of lowercase letters, digits, '/' and '-', cut at 64 characters.
  // A reply whose first name character is anything else, such as an uppercase letter or a
  // multibyte character, is named "unnamed".
  const std::string prefix = "ZEVO_TRAP {:kind :capability :wire 42 :refusal :";
  const std::string seventy =
      "abcdefghij/klmnopqrs-tuvwxyz0123456789abcdefghijklmnopqrstuvwxyz012345";
  ASSERT_EQ(seventy.size(), 70u);
  const std::pair<std::string, std::string> cases[] = {
      {"!net/denied", "net/denied"},
      {"!Denied", "unnamed"},
      {"!", "unnamed"},
      {"!abc def", "abc"},
      {"!abc\ndef", "abc"},
      {std::string("!ab\0cd", 6), "ab"},
      {"!" + seventy, seventy.substr(0, 64)},
      {"!" + seventy.substr(0, 64), seventy.substr(0, 64)},
      {"!a_b", "a"},
      {"!\xc3\xa9t\xc3\xa9", "unnamed"},
  };
  for (auto& [reply, name] : cases) {
    u8 buf[256];
    i64 n = broker::refusal_line(buf, (const u8*)reply.data(), (i64)reply.size());
    EXPECT_EQ(std::string((const char*)buf, (size_t)n), prefix + name + "}\n") << reply;
  }
}
