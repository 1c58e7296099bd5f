// Three small capability operations: the clock (wire 7), entropy draws
// (wire 23) and SHA-256 digests (wire 3).
#pragma once
#include "runtime/base/types.h"

namespace zevo::misc {

struct State {
  i64 last_monotonic;  // the newest monotonic reading given out
};
extern State state;

i64 clock(i64 request);
i64 entropy(i64 request);
i64 digest(i64 request);
// The digest of n bytes at message (wire 3's byte-vector form): the same
// 64-digit text, as a string.
i64 digest_of(const u8* message, i64 n);
// A request of the wrong form: explained with the form the wire takes (from
// the wire table), then a plain trap.
ZEVO_NORETURN void refuse_form(i64 wire, i64 request);
// The operation of one of the three wires.
i64 operation(i64 wire, i64 request);

}  // namespace zevo::misc
