// The UTF-8 check. Pure. Returns 0 for valid text, otherwise the reason code
// (1 unexpected continuation, 2 overlong, 3 invalid byte, 4 truncated,
// 5 bad continuation, 6 surrogate, 7 above the maximum scalar value). The
// tests run in a fixed order so every input has exactly one reason.
#pragma once
#include "runtime/base/types.h"

namespace zevo::utf8 {

i64 check(const u8* p, i64 n);

}  // namespace zevo::utf8
