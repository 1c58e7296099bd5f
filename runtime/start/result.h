#pragma once
#include "runtime/base/types.h"

namespace zevo {
// Turns the run result into the exit status and, by mode, one line on
// standard output. Called after standard output has been flushed.
ZEVO_NORETURN void report_result(i64 result);
}  // namespace zevo
