// Clock, entropy and digest (not built yet).
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"

namespace zevo {
i64 wire::clock(i64) { trap::plain(); }
i64 wire::entropy(i64) { trap::plain(); }
i64 wire::digest(i64) { trap::plain(); }
}  // namespace zevo
