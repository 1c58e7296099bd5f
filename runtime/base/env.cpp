#include "runtime/base/env.h"

#include "runtime/base/text.h"

namespace zevo::env {

const char* lookup(char* const* envp, const char* name) {
  if (envp == nullptr) return nullptr;
  i64 n = text::length(name);
  for (; *envp != nullptr; envp++) {
    const char* e = *envp;
    i64 i = 0;
    while (i < n && e[i] == name[i]) i++;  // a shorter entry stops at its NUL
    if (i == n) return e + n;
  }
  return nullptr;
}

const char* unknown_setting(char* const* envp, i64* n) {
  static constexpr const char* kKnown[] = {
      "ALLOW",     "ARENA_USE",         "COMMAND",     "CPU_SECONDS",       "EXPLAIN",
      "FUEL",      "LANDLOCK",          "NET_HANDLES", "SANDBOX_PROBE",     "SECCOMP",
      "SPAWN_ENV", "SPAWN_PATH_LOOKUP", "STACK_BYTES", "STRUCTURED_REPORT", "WALL_SECONDS"};
  static constexpr char kResources[] = "CAP_RESOURCES_";
  if (envp == nullptr) return nullptr;
  for (; *envp != nullptr; envp++) {
    const char* e = *envp;
    if (e[0] != 'Z' || e[1] != 'E' || e[2] != 'V' || e[3] != 'O' || e[4] != '_') continue;
    const char* name = e + 5;
    i64 len = 0;
    while (name[len] != 0 && name[len] != '=') len++;
    if (name[len] != '=') continue;  // not an assignment: never read
    bool known = false;
    for (const char* k : kKnown)
      if (text::length(k) == len && text::equal((const u8*)k, (const u8*)name, len)) known = true;
    // ZEVO_CAP_RESOURCES_<wire>, with wire one to three digits.
    i64 r = text::length(kResources);
    if (len > r && len <= r + 3 && text::equal((const u8*)kResources, (const u8*)name, r)) {
      known = true;
      for (i64 i = r; i < len; i++)
        if (name[i] < '0' || name[i] > '9') known = false;
    }
    if (!known) {
      *n = len + 5;
      return e;
    }
  }
  return nullptr;
}

bool fill_allow(const char* t, u64 allow[4]) {
  if (t == nullptr) {
    for (const wires::Wire& w : wires::kTable)
      if ((w.needs & ZV_NEEDS_DEFAULT) != 0) allow[w.number >> 6] |= 1ull << (w.number & 63);
    return true;
  }
  if (t[0] == '-' && t[1] == 0) return true;
  i64 start = 0;
  for (i64 i = 0;; i++) {
    if (t[i] != ',' && t[i] != 0) continue;
    i64 v = text::parse_decimal((const u8*)t + start, i - start);
    if (v < 0 || v > 255) return false;
    allow[v >> 6] |= 1ull << (v & 63);
    if (t[i] == 0) return true;
    start = i + 1;
  }
}

Fuel read_fuel(const char* t) {
  if (t == nullptr || t[0] == 0 || text::exact(t, "off"))
    return {kMaxFuel, false, FuelError::kNone};
  i64 n = 0;
  for (; t[n] != 0; n++)
    if (t[n] < '0' || t[n] > '9') return {0, true, FuelError::kNotPositive};
  if (n > 20) return {0, true, FuelError::kNotPositive};
  if (n == 20) {
    // At most 2^64 - 1 is "too large"; anything above cannot be a budget at all.
    const char* max = "18446744073709551615";
    i64 i = 0;
    while (i < 20 && t[i] == max[i]) i++;
    bool above = i < 20 && t[i] > max[i];
    return {0, true, above ? FuelError::kNotPositive : FuelError::kTooLarge};
  }
  if (n == 19) return {0, true, FuelError::kTooLarge};
  i64 v = text::parse_decimal(t);
  if (v == 0) return {0, true, FuelError::kNotPositive};
  if (v > kMaxFuel) return {0, true, FuelError::kTooLarge};
  return {v, true, FuelError::kNone};
}

i64 bounded_decimal(const char* t, i64 lo, i64 hi) {
  i64 v = text::parse_decimal(t);
  return (v < lo || v > hi) ? -1 : v;
}

}  // namespace zevo::env
