/*
 * Builds each report line in the caller's buffer. Every function starts at position 0 (fuel_text
 * continues at a given position), chains `append` and the number formatters through a running
 * position, and returns the final length, which the caller passes with the same buffer to a write.
 * No length is checked here, so the buffer must hold the longest line. Signal, budget and value
 * lines turn a numeric code into a keyword by switch or table. Codes they do not list fall to a
 * default keyword: SYS, fuel, or the nearest end of the reason table.
 */
#include "runtime/trap/report_lines.h"

#include "runtime/base/text.h"

namespace zevo::report {

using text::append;

// Each helper writes at `pos` and returns the position just past what it wrote, so calls chain as
// `p = f(buf, p, ...)`.
static i64 signed_at(u8* buf, i64 pos, i64 v) { return pos + text::format_signed(buf + pos, v); }
static i64 unsigned_at(u8* buf, i64 pos, i64 v) {
  return pos + text::format_unsigned(buf + pos, v);
}
static i64 cstr_at(u8* buf, i64 pos, const char* s) { return append(buf, pos, s, text::length(s)); }

i64 signal_line(u8* buf, i64 signo) {
  const char* name;
  switch (signo) {
    case 4: name = "ILL"; break;
    case 5: name = "TRAP"; break;
    case 7: name = "BUS"; break;
    case 8: name = "FPE"; break;
    case 11: name = "SEGV"; break;
    case 14: name = "ALRM"; break;
    case 24: name = "XCPU"; break;
    default: name = "SYS"; break;
  }
  i64 p = append(buf, 0, "ZEVO_TRAP {:kind :signal :signal :SIG");
  p = cstr_at(buf, p, name);
  return append(buf, p, "}\n");
}

i64 budget_line(u8* buf, i64 code) {
  const char* rest;
  switch (code) {
    case kBudgetPairs: rest = "cells :arena :pairs}"; break;
    case kBudgetVectors: rest = "cells :arena :vectors}"; break;
    case kBudgetItems: rest = "cells :arena :vector-items}"; break;
    case kBudgetPool: rest = "bytes :arena :string-pool}"; break;
    default: rest = "fuel}"; break;
  }
  i64 p = append(buf, 0, "ZEVO_TRAP {:kind :budget :reason :budget/");
  p = cstr_at(buf, p, rest);
  return append(buf, p, "\n");
}

i64 value_line(u8* buf, i64 reason) {
  static constexpr const char* kReasons[] = {
      "utf8/unexpected-continuation", "utf8/overlong",   "utf8/invalid-byte", "utf8/truncated",
      "utf8/bad-continuation",        "utf8/surrogate",  "utf8/above-max",    "string/too-large",
      "bytes/item-out-of-range",      "bytes/too-large", "bytes/slice-bounds"};
  // Reasons are numbered from 1 in the order of the header's enum, hence `idx - 1`. Out-of-range
  // values are clamped, so 0 prints utf8/unexpected-continuation and 12 prints bytes/slice-bounds.
  i64 idx = reason < 1 ? 1 : (reason > 11 ? 11 : reason);
  i64 p = append(buf, 0, "ZEVO_TRAP {:kind :value :reason :");
  p = cstr_at(buf, p, kReasons[idx - 1]);
  return append(buf, p, "}\n");
}

i64 fuel_text(u8* buf, i64 p, const FuelState& f) {
  p = append(buf, p, " :fuel {:initial ");
  p = signed_at(buf, p, f.budget);
  p = append(buf, p, " :remaining ");
  p = signed_at(buf, p, f.remaining);
  // A metered run adds nothing here; only an unmetered one gets the extra key.
  if (!f.metered) p = append(buf, p, " :metered false");
  return append(buf, p, "}");
}

i64 trap_status_line(u8* buf, const FuelState& f) {
  // 120 matches the status the trap handler exits with after writing this line.
  i64 p = append(buf, 0, "{:status :trap :exit 120");
  p = fuel_text(buf, p, f);
  return append(buf, p, "}\n");
}

i64 ok_line(u8* buf, i64 result, const FuelState& f) {
  i64 p = append(buf, 0, "{:status :ok :result ");
  p = signed_at(buf, p, result);
  p = fuel_text(buf, p, f);
  return append(buf, p, "}\n");
}

i64 capability_line(u8* buf, const char* op, const char* reason) {
  i64 p = append(buf, 0, "ZEVO_TRAP {:kind :capability :capability :");
  p = cstr_at(buf, p, op);
  p = append(buf, p, " :reason :");
  p = cstr_at(buf, p, reason);
  return append(buf, p, "}\n");
}

i64 arena_line(u8* buf, const char* what) {
  i64 p = append(buf, 0, "ZEVO_TRAP {:kind :arena :reason :");
  p = cstr_at(buf, p, what);
  return append(buf, p, "}\n");
}

i64 usage_line(u8* buf, const Usage& u) {
  struct Pair {
    const char* key;
    i64 value;
  };
  // The heap estimate charges 16 bytes per pair, 16 per vector and 8 per item, plus the pool
  // bytes. For example, 2 pairs, 100 pool bytes, 1 vector and 3 items give 32 + 100 + 16 + 24 =
  // 172. The three string-region and string-reserved keys always print 0.
  const Pair pairs[] = {
      {":pairs", u.pairs},
      {":string-pool-bytes", u.pool_bytes},
      {":vectors", u.vectors},
      {":vector-items", u.items},
      {":heap-bytes", 16 * u.pairs + u.pool_bytes + 16 * u.vectors + 8 * u.items},
      {":conj", u.conj},
      {":conj-tail", u.conj_tail},
      {":conj-region", u.conj_region},
      {":conj-copy", u.conj_copy},
      {":copied-words", u.copied_words},
      {":reserved-words", u.reserved_words},
      {":regions", u.regions},
      {":scope-releases", u.scope_releases},
      {":string-regions", 0},
      {":string-region-appends", 0},
      {":string-copied-bytes", u.string_copied_bytes},
      {":string-reserved-bytes", 0},
  };
  i64 p = append(buf, 0, "ZEVO_ARENA_USE {");
  bool first = true;
  // `first` keeps a space off the front, so pairs come out as "{:pairs 2 :string-pool-bytes 100
  // ...}".
  for (const Pair& kv : pairs) {
    if (!first) p = append(buf, p, " ");
    first = false;
    p = cstr_at(buf, p, kv.key);
    p = append(buf, p, " ");
    p = unsigned_at(buf, p, kv.value);
  }
  return append(buf, p, "}\n");
}

}  // namespace zevo::report
