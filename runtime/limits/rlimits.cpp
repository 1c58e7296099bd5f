// Resource limits (not built yet).
#include "runtime/start/hooks.h"

namespace zevo {
void limits_apply(i64) {}
}  // namespace zevo
