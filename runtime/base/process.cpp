/*
 * Defines the process record, all zero until something fills it.
 */
#include "runtime/base/process.h"

namespace zevo::process {

ZEVO_STATE State state{};

}  // namespace zevo::process
