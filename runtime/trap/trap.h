// Traps: every violated rule ends the run. A plain trap is an illegal
// instruction (SIGILL), a breakpoint raises SIGTRAP; the trap handler writes
// the report and exits with status 120. Budget and value traps record their
// code first. A capability trap writes its own line and exits with 126.
// Nothing here returns.
#pragma once
#include "runtime/base/types.h"
#include "runtime/trap/report_lines.h"

namespace zevo::trap {

// What the trap report reads: the pending codes (0 none; the first code of
// each sort wins) and the fuel settings.
struct State {
  i64 pending_budget;
  i64 pending_value;
  i64 fuel_budget;
  i64 fuel_metered;
};
extern State state;

// Illegal-instruction fault (SIGILL), reported by the trap handler.
ZEVO_NORETURN void plain();
// Records the arena code (unless one is recorded), then a plain trap.
ZEVO_NORETURN void budget(i64 code);
// Records the value reason (unless one is recorded), then a plain trap.
ZEVO_NORETURN void value(i64 reason);
// Breakpoint (SIGTRAP): application breakpoints and fuel exhaustion.
ZEVO_NORETURN void breakpoint();
// Writes out standard output, or ends the run with a plain trap that names
// the error ("cannot write standard output: EPIPE ...").
void flush_stdout();

// Flushes standard output, writes the arena line for the vector table (or
// item arena) and raises the budget trap with code 2 (or 3).
ZEVO_NORETURN void vector_arena(i64 code);
// Writes a capability line after a flush of standard output and exits with
// status 126; the trap handler is not involved.
ZEVO_NORETURN void capability(const char* op, const char* reason);

}  // namespace zevo::trap
