// Fixed-width types for freestanding code. No library headers: the same
// definitions serve the freestanding builds and the hosted unit tests.
#pragma once

namespace zevo {

using i8 = signed char;
using u8 = unsigned char;
using i16 = short;
using u16 = unsigned short;
using i32 = int;
using u32 = unsigned int;
using i64 = long long;
using u64 = unsigned long long;
using usize = decltype(sizeof(0));
using uptr = unsigned long;

static_assert(sizeof(i64) == 8 && sizeof(u64) == 8 && sizeof(uptr) == sizeof(void*));

// A word: the one value kind that crosses the interface table.
using word = i64;

inline constexpr i64 kWordMin = static_cast<i64>(0x8000000000000000ull);
inline constexpr i64 kWordMax = 0x7fffffffffffffffll;

inline constexpr i64 kKiB = 1024, kMiB = 1024 * 1024;

}  // namespace zevo

#define ZEVO_NORETURN [[noreturn]]
#define ZEVO_ALWAYS_INLINE inline __attribute__((always_inline))

// A subsystem's state record. Every record lies in the writable data right
// after the interface table (see cmake/zevo.ld), zero unless its definition
// says otherwise, and is reached only through its owner's header.
#define ZEVO_STATE __attribute__((section(".data.zevo_state")))
