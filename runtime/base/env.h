// Environment configuration: the lookup every setting goes through, and the
// two settings parsed here (allow set, fuel budget). Pure functions.
#pragma once
#include "runtime/base/types.h"
#include "runtime/contract/wires.h"

namespace zevo::env {

// First entry whose leading bytes are exactly `name` (which ends in "=");
// returns the value after the "=", or nullptr when absent. A later duplicate
// is never seen and an entry without "=" does not count.
const char* lookup(char* const* envp, const char* name);

// Fills the 256-bit allow set from a value text (nullptr: the default set,
// the wires marked ZV_NEEDS_DEFAULT; "-": empty). Returns false for a malformed list: an empty
// item, a non-digit, a value that parses negative or one above 255.
bool fill_allow(const char* text, u64 allow[4]);

// The first environment entry named ZEVO_something that is not a setting the
// runtime reads (a misspelling such as "ZEVO_ALOW=35"), or nullptr. Only the
// name is returned: the length up to "=" goes to *n.
const char* unknown_setting(char* const* envp, i64* n);

inline bool allowed(const u64 allow[4], i64 wire) { return wires::in_set(allow, wire); }

inline constexpr i64 kMaxFuel = 9007199254740991ll;  // 2^53 - 1

enum class FuelError { kNone, kNotPositive /* message A */, kTooLarge /* message B */ };

struct Fuel {
  i64 budget;
  bool metered;
  FuelError error;
};
// Absent, empty or "off": unmetered with the maximum budget. Otherwise a
// positive decimal of at most 2^53 - 1; digits are counted as written.
Fuel read_fuel(const char* text);

inline constexpr char kFuelMessageA[] =
    "zevo-loader: ZEVO_FUEL must be a positive decimal integer, or off\n";
inline constexpr char kFuelMessageB[] =
    "zevo-loader: ZEVO_FUEL exceeds the maximum budget 9007199254740991 (2^53-1)\n";

// A decimal setting bounded to [lo, hi]: returns the value, or -1 when the
// text does not parse or lies outside the range. Absent settings are the
// caller's default.
i64 bounded_decimal(const char* text, i64 lo, i64 hi);

}  // namespace zevo::env
