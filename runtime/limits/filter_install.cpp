// System-call filter installation (not built yet).
#include "runtime/start/hooks.h"

namespace zevo {
void filter_install() {}
}  // namespace zevo
