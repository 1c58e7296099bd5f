/*
 * Defines the one zero-initialized State that all value operations share.
 */
#include "runtime/values/values.h"

namespace zevo::values {

ZEVO_STATE State state{};

}  // namespace zevo::values
