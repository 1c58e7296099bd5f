// The wire table: one row per wire, and what start-up and the filter derive
// from it.
#include "runtime/contract/wires.h"

#include "runtime/base/env.h"

#include <gtest/gtest.h>
#include <string>

namespace zevo {
namespace {

TEST(Wires, RowsAreDistinctAndInRange) {
  for (int i = 0; i < wires::kCount; i++) {
    const wires::Wire& a = wires::kTable[i];
    EXPECT_GE(a.number, 0);
    EXPECT_LE(a.number, 255);
    EXPECT_EQ(wires::find(a.number), &a);
    for (int j = i + 1; j < wires::kCount; j++) {
      EXPECT_NE(a.number, wires::kTable[j].number);
      EXPECT_STRNE(a.name, wires::kTable[j].name);
    }
  }
  EXPECT_EQ(wires::find(0), nullptr);
  EXPECT_EQ(wires::find(255), nullptr);
}

// Every row gives the form of its request, which explanations print after
// "<name> takes " and before the quoted request: one line of plain words.
TEST(Wires, EveryRowHasARequestForm) {
  for (const wires::Wire& row : wires::kTable) {
    ASSERT_NE(row.form, nullptr) << row.name;
    const std::string form = row.form;
    EXPECT_FALSE(form.empty()) << row.name;
    EXPECT_EQ(form.find_first_of("\"\n"), std::string::npos) << row.name;
    EXPECT_NE(form.back(), ',') << row.name;
    // The network's explanations compose name, form and rule in 320 bytes.
    EXPECT_LE(form.size(), 120u) << row.name;
    EXPECT_LE(std::string(row.name).size(), 20u) << row.name;
  }
  EXPECT_STREQ(wires::row(ZV_WIRE_NET_READ).form, "HANDLE MAX-BYTES TIMEOUT-MS");
}

TEST(Wires, DefaultSetIsTheFilesAndConsoleWires) {
  u64 allow[4] = {0, 0, 0, 0};
  ASSERT_TRUE(env::fill_allow(nullptr, allow));
  for (int w = 0; w < 256; w++)
    EXPECT_EQ(env::allowed(allow, w),
              w == ZV_WIRE_FS || w == ZV_WIRE_STDOUT || w == ZV_WIRE_ARGS || w == ZV_WIRE_STDERR)
        << w;
}

TEST(Wires, NeedsFollowTheAllowedWires) {
  struct Case {
    const char* allow;
    unsigned needs;
    bool net;
  };
  const Case cases[] = {
      {"-", 0, false},
      {"37,38", ZV_NEEDS_DEFAULT, false},
      {"23", ZV_NEEDS_RANDOM, false},
      {"44", ZV_NEEDS_SOCKETS, true},
      {"43,45", ZV_NEEDS_SOCKETS | ZV_NEEDS_BIND_PORTS | ZV_NEEDS_DIAL_PORTS, true},
      {"35,49", ZV_NEEDS_DEFAULT | ZV_NEEDS_FILES | ZV_NEEDS_SOCKETS | ZV_NEEDS_SEND_FILE, true},
      {"200", 0, false},
  };
  for (const Case& c : cases) {
    u64 allow[4] = {0, 0, 0, 0};
    ASSERT_TRUE(env::fill_allow(c.allow, allow)) << c.allow;
    EXPECT_EQ(wires::needs(allow), c.needs) << c.allow;
    EXPECT_EQ(wires::any_of(allow, ZV_CAPABILITY_NET), c.net) << c.allow;
  }
}

}  // namespace
}  // namespace zevo
