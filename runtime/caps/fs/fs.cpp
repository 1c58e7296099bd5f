// Filesystem capability (not built yet: no roots, every request traps).
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/hooks.h"

namespace zevo {
void fs_configure(const char*) {}
i64 fs_release_held_append() { return 1; }
i64 wire::fs(i64) { trap::plain(); }
}  // namespace zevo
