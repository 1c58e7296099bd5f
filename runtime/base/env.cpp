/*
 * Reads the runtime's environment settings: it looks up entries in the environment block, parses
 * flag words, the wire allow-list, the fuel budget and bounded numbers, and finds ZEVO_ entries
 * that match no known setting, tool prefix or wire grant name. For such an entry, nearest_setting
 * can suggest the closest known name within two edits. None of these functions keep state; each
 * reads only its arguments and the constant tables.
 */
#include "runtime/base/env.h"

#include "runtime/base/text.h"

namespace zevo::env {

// Returns the rest of the first entry that begins with all of name; for example, name "ZEVO_FUEL="
// and entry "ZEVO_FUEL=50" give "50". A null envp or no match gives null.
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

namespace {

// Every setting the runtime reads, without the "ZEVO_" prefix, besides the
// grant settings of the wire table (ZEVO_CAP_RESOURCES_<wire>).
constexpr const char* kKnown[] = {
    "ALLOW",     "ARENA_USE",         "COMMAND",     "CPU_SECONDS",       "EXPLAIN",
    "FUEL",      "LANDLOCK",          "NET_HANDLES", "SANDBOX_PROBE",     "SECCOMP",
    "SPAWN_ENV", "SPAWN_PATH_LOOKUP", "STACK_BYTES", "STRUCTURED_REPORT", "WALL_SECONDS"};
// Names the project's own build, test and emulation tools export (the tool
// cache, the emulators, the VM suite, the test harness): never read by the
// runtime, and not misspelt settings either.
constexpr const char* kToolPrefixes[] = {"TOOLS", "QEMU_", "VM_",    "BOOT_",
                                         "ARCH",  "BIN",   "SOURCE", "IMAGE"};
constexpr char kPrefix[] = "ZEVO_";
constexpr i64 kPrefixLen = sizeof(kPrefix) - 1;
constexpr i64 kMaxName = kMaxSettingName;

// Edits between a and b (optimal string alignment: a letter left out, added,
// changed, or two neighbours swapped), in three rolling rows.
i64 edits(const char* a, i64 n, const char* b, i64 m) {
  // Inputs too long for the fixed rows count as kMaxName edits rather than being measured.
  if (n > kMaxName || m > kMaxName) return kMaxName;
  i64 rows[3][kMaxName + 1];
  for (i64 j = 0; j <= m; j++) rows[0][j] = j;
  for (i64 i = 1; i <= n; i++) {
    // Row i lives at i % 3, so (i + 2) % 3 is row i - 1 and (i + 1) % 3 is row i - 2; three rows
    // are enough for the swap rule.
    i64* cur = rows[i % 3];
    const i64* prev = rows[(i + 2) % 3];
    const i64* prev2 = rows[(i + 1) % 3];
    cur[0] = i;
    for (i64 j = 1; j <= m; j++) {
      const i64 cost = a[i - 1] == b[j - 1] ? 0 : 1;
      i64 v = prev[j] + 1;
      if (cur[j - 1] + 1 < v) v = cur[j - 1] + 1;
      if (prev[j - 1] + cost < v) v = prev[j - 1] + cost;
      // Neighbour swap: "FULE" against "FUEL" costs 1 here instead of the 2 that two changes would
      // cost.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && prev2[j - 2] + 1 < v)
        v = prev2[j - 2] + 1;
      cur[j] = v;
    }
  }
  // The last row filled is n % 3; with n = 0 that is rows[0], which gives m.
  return rows[n % 3][m];
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Only t is lowered, so w must be lowercase, and t must end exactly where w does. An empty w
// matches only an empty t.
bool word_is(const char* t, const char* w) {
  i64 i = 0;
  for (; w[i] != 0; i++)
    if (lower(t[i]) != w[i]) return false;
  return t[i] == 0;
}

}  // namespace

// An unset setting is off, while an empty value is on, so "ZEVO_X=" turns a flag on. Case is
// ignored ("Yes" is on), and any other word is malformed.
Flag read_flag(const char* t) {
  if (t == nullptr) return Flag::kOff;
  static constexpr const char* kOn[] = {"", "1", "true", "yes", "on"};
  static constexpr const char* kOffWords[] = {"0", "false", "no", "off"};
  for (const char* on : kOn)
    if (word_is(t, on)) return Flag::kOn;
  for (const char* off : kOffWords)
    if (word_is(t, off)) return Flag::kOff;
  return Flag::kMalformed;
}

// A candidate replaces the best only if it is strictly closer, starting from a limit of 3 edits,
// so ties keep the earlier candidate. A result of 0 means nothing was within two edits, and out is
// written only otherwise.
i64 nearest_setting(const char* name, i64 n, char* out) {
  i64 best = 0, best_edits = 3;
  char cand[kMaxName + 1];
  auto consider = [&](i64 len) {
    const i64 e = edits(name, n, cand, len);
    if (e >= best_edits) return;
    best_edits = e;
    best = len;
    text::copy((u8*)out, (const u8*)cand, len);
    out[len] = 0;
  };
  for (const char* k : kKnown) {
    i64 p = text::append((u8*)cand, 0, kPrefix, kPrefixLen);
    consider(text::append((u8*)cand, p, k, text::length(k)));
  }
  for (const wires::Wire& w : wires::kTable) {
    if (w.resources == nullptr) continue;
    const i64 len = text::length(w.resources) - 1;  // without the "="
    text::copy((u8*)cand, (const u8*)w.resources, len);
    consider(len);
  }
  return best;
}

// *n counts the prefix and the name; for example, "ZEVO_FEUL=9" gives 9.
const char* unknown_setting(char* const* envp, i64* n) {
  if (envp == nullptr) return nullptr;
  for (; *envp != nullptr; envp++) {
    const char* e = *envp;
    if (!text::equal((const u8*)e, (const u8*)kPrefix, kPrefixLen)) continue;
    const char* name = e + kPrefixLen;
    i64 len = 0;
    while (name[len] != 0 && name[len] != '=') len++;
    if (name[len] != '=') continue;  // not an assignment: never read
    bool known = false;
    for (const char* k : kKnown)
      if (text::length(k) == len && text::equal((const u8*)k, (const u8*)name, len)) known = true;
    for (const char* k : kToolPrefixes)
      if (text::length(k) <= len && text::equal((const u8*)k, (const u8*)name, text::length(k)))
        known = true;
    // The grant settings of the wires that have one (ZEVO_CAP_RESOURCES_<wire>).
    for (const wires::Wire& w : wires::kTable)
      if (w.resources != nullptr && text::length(w.resources) == kPrefixLen + len + 1 &&
          text::equal((const u8*)w.resources + kPrefixLen, (const u8*)name, len))
        known = true;
    if (!known) {
      *n = len + kPrefixLen;
      return e;
    }
  }
  return nullptr;
}

// Bit v & 63 of word v >> 6 marks wire v; for example, 70 sets bit 6 of allow[1]. A number outside
// 0..255 returns false after the bits of earlier numbers are already set.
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

// An unset, empty or "off" value gives kMaxFuel with no limit. Any non-digit is rejected.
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
  // Nineteen digits are at least 10^18 and are reported too large without being parsed.
  if (n == 19) return {0, true, FuelError::kTooLarge};
  i64 v = text::parse_decimal(t);
  if (v == 0) return {0, true, FuelError::kNotPositive};
  if (v > kMaxFuel) return {0, true, FuelError::kTooLarge};
  return {v, true, FuelError::kNone};
}

// For example, "70" with the bounds 1..60 gives -1.
i64 bounded_decimal(const char* t, i64 lo, i64 hi) {
  i64 v = text::parse_decimal(t);
  return (v < lo || v > hi) ? -1 : v;
}

}  // namespace zevo::env
