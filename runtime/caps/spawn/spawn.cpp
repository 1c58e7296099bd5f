// Spawn capability (not built yet).
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/hooks.h"

namespace zevo {
void spawn_configure() {}
i64 wire::spawn(i64) { trap::plain(); }
}  // namespace zevo
