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
// runtime reads (a misspelling such as "ZEVO_ALOW=35") from `envp` on, or
// nullptr. The project's tools' own names (ZEVO_TOOLS, ZEVO_QEMU_*, ZEVO_VM_*,
// ZEVO_BOOT_*, ZEVO_ARCH, ZEVO_BIN, ZEVO_SOURCE, ZEVO_IMAGE*) are passed over. Only the name is
// returned: the length up to "=" goes to *n.
const char* unknown_setting(char* const* envp, i64* n);
// The setting a misspelt name most likely meant: the known name (with its
// "ZEVO_" prefix, no "=") within two edits (a letter left out, added,
// changed, or two swapped) of the n bytes at name, the nearest; written to
// out (kMaxSettingName + 1 bytes), its length returned; 0 when none is that
// near.
inline constexpr i64 kMaxSettingName = 40;
i64 nearest_setting(const char* name, i64 n, char* out);

// Flags, one grammar for all: absent is off; "1", "true", "yes", "on" and the
// empty value (present) are on; "0", "false", "no", "off" are off; letters in
// either case. Anything else is malformed.
enum class Flag { kOff, kOn, kMalformed };
Flag read_flag(const char* text);
inline constexpr char kFlagGrammar[] =
    " is not a flag value: 1, true, yes, on or empty for on; 0, false, no, off for off";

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
