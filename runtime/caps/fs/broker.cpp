// Broker channel (not built yet).
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/hooks.h"

namespace zevo {
void broker_configure(const char*) {}
i64 wire::broker(i64) { trap::plain(); }
}  // namespace zevo
