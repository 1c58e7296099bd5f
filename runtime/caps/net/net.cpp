// Network capability (not built yet).
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/hooks.h"

namespace zevo {
void net_configure() {}
i64 wire::net(i64, i64) { trap::plain(); }
}  // namespace zevo
