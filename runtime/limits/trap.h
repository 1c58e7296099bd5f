// Traps: every violated rule ends the run through the trap handler, which
// writes the trap report and exits with status 120. Nothing here returns.
#pragma once
#include "runtime/base/types.h"
#include "runtime/limits/report_lines.h"

namespace zevo::trap {

// Illegal-instruction fault (SIGILL), reported by the trap handler.
ZEVO_NORETURN void plain();
// Records the arena code (unless one is recorded), then a plain trap.
ZEVO_NORETURN void budget(i64 code);
// Records the value reason (unless one is recorded), then a plain trap.
ZEVO_NORETURN void value(i64 reason);
// Breakpoint (SIGTRAP): application breakpoints and fuel exhaustion.
ZEVO_NORETURN void breakpoint();

// Flushes standard output, writes the arena line for the vector table (or
// item arena) and raises the budget trap with code 2 (or 3).
ZEVO_NORETURN void vector_arena(i64 code);
// Writes a capability line after a flush of standard output and exits with
// status 126; the trap handler is not involved.
ZEVO_NORETURN void capability(const char* op, const char* reason);

// The fuel state as the reports print it.
report::FuelState fuel_state();
// Writes the arena usage line to standard error when the report is on.
void write_usage_report();

// Installs the alternate stack (setup-failure exit if that fails) and the
// trap handler for the trapping signals.
void install_handler();
// "zevo-runtime: resource limit setup failed", status 1.
ZEVO_NORETURN void setup_failure();

// Installs SIG_IGN for SIGPIPE; setup-failure exit when that fails.
void ignore_sigpipe();

}  // namespace zevo::trap

extern "C" void zevo_trap_handler(int signo);
