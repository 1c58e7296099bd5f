/*
 * Checks the exact text each report writer produces: ZEVO_TRAP lines for signal, budget, value,
 * capability and arena traps, the status lines for trapped and finished runs, and the
 * ZEVO_ARENA_USE counter line. Each writer fills a caller buffer and returns a byte count, and the
 * line helper turns that pair into a string. Each expectation therefore compares the whole line,
 * trailing newline included. Some cases pass codes outside the named ones to pin down the fallback
 * text.
 */
#include "runtime/trap/report_lines.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

// Runs a writer against a 4096-byte stack buffer and keeps exactly the returned count, so a writer
// must return a length between 0 and the buffer size.
template <class F>
static std::string line(F f) {
  u8 buf[4096];
  i64 n = f(buf);
  return std::string((const char*)buf, (size_t)n);
}

TEST(ReportLines, SignalLines) {
  // Signal 2 has no name of its own in this table and is expected to print SYS, the same text as
  // 31.
  struct Case {
    i64 sig;
    const char* name;
  } cases[] = {{4, "ILL"},   {5, "TRAP"},  {7, "BUS"},  {8, "FPE"}, {11, "SEGV"},
               {14, "ALRM"}, {24, "XCPU"}, {31, "SYS"}, {2, "SYS"}};
  for (const Case& c : cases)
    EXPECT_EQ(line([&](u8* b) { return report::signal_line(b, c.sig); }),
              std::string("ZEVO_TRAP {:kind :signal :signal :SIG") + c.name + "}\n");
}

TEST(ReportLines, BudgetAndValueLines) {
  auto budget = [](i64 code) { return line([&](u8* b) { return report::budget_line(b, code); }); };
  // Code 0 is the fuel budget and names no arena; codes 1 to 3 are cell budgets that name their
  // arena, and 4 is a byte budget for the string pool.
  EXPECT_EQ(budget(0), "ZEVO_TRAP {:kind :budget :reason :budget/fuel}\n");
  EXPECT_EQ(budget(1), "ZEVO_TRAP {:kind :budget :reason :budget/cells :arena :pairs}\n");
  EXPECT_EQ(budget(2), "ZEVO_TRAP {:kind :budget :reason :budget/cells :arena :vectors}\n");
  EXPECT_EQ(budget(3), "ZEVO_TRAP {:kind :budget :reason :budget/cells :arena :vector-items}\n");
  EXPECT_EQ(budget(4), "ZEVO_TRAP {:kind :budget :reason :budget/bytes :arena :string-pool}\n");
  auto value = [](i64 code) { return line([&](u8* b) { return report::value_line(b, code); }); };
  EXPECT_EQ(value(2), "ZEVO_TRAP {:kind :value :reason :utf8/overlong}\n");
  EXPECT_EQ(value(8), "ZEVO_TRAP {:kind :value :reason :string/too-large}\n");
  EXPECT_EQ(value(11), "ZEVO_TRAP {:kind :value :reason :bytes/slice-bounds}\n");
  // Code 99 is past the named value codes and prints the same reason as 11.
  EXPECT_EQ(value(99), "ZEVO_TRAP {:kind :value :reason :bytes/slice-bounds}\n");
}

TEST(ReportLines, StatusLines) {
  // A metered run prints only initial and remaining fuel, while the unmetered state adds :metered
  // false. The 16-digit values check that large counts print in full.
  report::FuelState metered{1000, 0, true};
  report::FuelState unmetered{9007199254740991, 9007199254740990, false};
  EXPECT_EQ(line([&](u8* b) { return report::trap_status_line(b, metered); }),
            "{:status :trap :exit 120 :fuel {:initial 1000 :remaining 0}}\n");
  EXPECT_EQ(line([&](u8* b) { return report::ok_line(b, -1, unmetered); }),
            "{:status :ok :result -1 :fuel {:initial 9007199254740991 :remaining "
            "9007199254740990 :metered false}}\n");
  EXPECT_EQ(line([&](u8* b) {
              return report::ok_line(b, 0, report::FuelState{500, 373, true});
            }),
            "{:status :ok :result 0 :fuel {:initial 500 :remaining 373}}\n");
}

TEST(ReportLines, CapabilityAndArenaLines) {
  EXPECT_EQ(
      line([](u8* b) { return report::capability_line(b, "net/listen", "net/handle-budget"); }),
      "ZEVO_TRAP {:kind :capability :capability :net/listen :reason :net/handle-budget}\n");
  EXPECT_EQ(line([](u8* b) { return report::arena_line(b, "linkweb-exhausted"); }),
            "ZEVO_TRAP {:kind :arena :reason :linkweb-exhausted}\n");
}

TEST(ReportLines, UsageLine) {
  // A zeroed Usage prints every counter as 0, which pins down the order and spelling of all 17
  // keys.
  report::Usage none{};
  EXPECT_EQ(line([&](u8* b) { return report::usage_line(b, none); }),
            "ZEVO_ARENA_USE {:pairs 0 :string-pool-bytes 0 :vectors 0 :vector-items 0 "
            ":heap-bytes 0 :conj 0 :conj-tail 0 :conj-region 0 :conj-copy 0 :copied-words 0 "
            ":reserved-words 0 :regions 0 :scope-releases 0 :string-regions 0 "
            ":string-region-appends 0 :string-copied-bytes 0 :string-reserved-bytes 0}\n");
  report::Usage u{};
  u.pairs = 3;
  u.pool_bytes = 10;
  std::string s = line([&](u8* b) { return report::usage_line(b, u); });
  // heap-bytes is never set directly yet reads 58, so the writer works it out from the other
  // counters. The trailing space in the search keeps a longer number such as 580 from matching.
  EXPECT_NE(s.find(":heap-bytes 58 "), std::string::npos);
}
