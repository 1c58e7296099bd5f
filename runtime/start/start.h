// The start-up driver: the straight start-up sequence (startup.cpp), the
// interface table of the program (program.cpp), and the two ways a run ends:
// the result report after the entry returns (result.cpp) and the trap report
// of the trap handler (trap_report.cpp).
#pragma once
#include "runtime/base/types.h"
#include "runtime/contract/zevo.h"
#include "runtime/trap/report_lines.h"

namespace zevo::start {

struct State {
  i64 structured_report;       // ZEVO_STRUCTURED_REPORT present
  i64 command_mode;            // exit status from the run result
  i64 arena_use_report;        // ZEVO_ARENA_USE on
  bool sandbox_probe;          // ZEVO_SANDBOX_PROBE on
  i64 entry_args[5];           // words passed to a payload entry (runner, loader)
  i64 stack_top, stack_bytes;  // the run's stack, for explanations
};
extern State state;

// The fuel state as the reports print it.
report::FuelState fuel_state();
// The arena usage line on standard error, when the report is on.
void write_usage_report();
// Turns the run result into the exit status and, by mode, one line on
// standard output. Called after standard output has been flushed.
ZEVO_NORETURN void report_result(i64 result);

}  // namespace zevo::start

// The application's entry in normal mode (program.cpp), nullptr otherwise.
extern "C" zv_entry const zevo_app_entry;

// The trap handler: writes the trap report for the signal and exits with
// status 120. Its address is the interface table's signal handler entry.
// `info` is the kernel's signal information (looked at for explanations) and
// `context` the interrupted context (a time limit that interrupts a write of
// standard output lets the write finish the run); both nullptr when a writer
// carries out a time limit that interrupted it.
extern "C" void zevo_trap_handler(int signo, const void* info, void* context);

// SIGHUP, the reload: ends the run as the entry's return of 0 would (the
// result report, status 0), so that a service manager starts it again.
extern "C" void zevo_hangup_handler(int signo, const void* info, void* context);
