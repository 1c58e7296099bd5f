// The end of a run that trapped: the trap handler writes the trap report and
// exits with status 120. It reads every subsystem's record of what happened
// (pending codes, fuel, arena counters), so it sits here, above them all.
#include "runtime/arch/arch.h"
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/text.h"
#include "runtime/base/undo.h"
#include "runtime/limits/limits.h"
#include "runtime/start/start.h"
#include "runtime/trap/report_lines.h"
#include "runtime/trap/trap.h"
#include "runtime/values/values.h"

namespace zevo::start {

void write_usage_report() {
  if (!state.arena_use_report) return;
  const values::State& v = values::state;
  report::Usage u{v.pair_count,         v.pool_used,       v.vector_count,      v.items_used,
                  v.conj_count,         v.conj_tail_count, v.conj_region_count, v.conj_copy_count,
                  v.copied_words,       v.reserved_words,  v.region_count,      v.scope_releases,
                  v.string_copied_bytes};
  i64 n = report::usage_line(report_area(), u);
  io::write_stderr(report_area(), n);
}

namespace {

// The name of system call `nr` on this architecture, or nullptr.
const char* call_name(i64 nr) {
  if (nr < 0 || nr >= arch::kCallCount) return nullptr;
  const char* p = arch::kCallNames;
  for (i64 i = 0; i < nr; i++)
    while (*p++ != 0) {
    }
  return *p != 0 ? p : nullptr;
}

// A cause with a capacity in it: `before`, the number, `after`, formatted
// here since the cause line keeps only fixed texts. The handler says it at
// once, so one buffer serves.
u8 capacity_text[160];
void capacity_cause(const char* before, i64 number, const char* after) {
  i64 p = text::append(capacity_text, 0, before, text::length(before));
  p += text::format_unsigned(capacity_text + p, number);
  p = text::append(capacity_text, p, after, text::length(after));
  capacity_text[p] = 0;
  explain::cause((const char*)capacity_text);
}

// A setting's value as the explanation shows it ("" when absent).
const char* setting_text(const char* name) {
  const char* v = process::setting(name);
  return v != nullptr ? v : "";
}

// What the signal tells about the trap, for the explanation line; a
// recorded cause explains a runtime trap (SIGILL) best.
void explain_signal(int signo, const kernel::SigInfo* info) {
  using namespace kernel;
  const trap::State& t = trap::state;
  const bool from_outside = info != nullptr && info->code <= 0;  // kill, tgkill, sigqueue
  if (from_outside && signo != SIGALRM) {
    explain::cause_number("signal", signo, " was sent to the process from outside");
  } else if (signo == SIGILL) {
    if (t.pending_budget == report::kBudgetPairs)
      capacity_cause("the pair table is full (", values::kPairCapacity,
                     " strings): release scopes to reuse them");
    else if (t.pending_budget == report::kBudgetVectors)
      capacity_cause("the vector table is full (", values::kVectorCapacity,
                     " vectors): release scopes to reuse them");
    else if (t.pending_budget == report::kBudgetItems)
      capacity_cause("the item arena is full (", values::kItemCapacity,
                     " words): release scopes to reuse them");
    else if (t.pending_budget == report::kBudgetPool)
      capacity_cause("the string pool is full (", values::kPoolCapacity / kMiB,
                     " MiB): release scopes to reuse it");
    else if (t.pending_value >= report::kUtf8UnexpectedContinuation &&
             t.pending_value <= report::kUtf8AboveMax)
      explain::cause("bytes given as text are not valid UTF-8");
    else if (t.pending_value > 0)
      explain::cause("a byte vector or a conversion refused its input (see the value line)");
    else if (explain::state.what == nullptr)
      explain::cause("a runtime operation refused its input");
  } else if (signo == SIGTRAP) {
    if (t.fuel_metered && start::fuel_state().remaining == 0)
      explain::cause("the fuel budget ZEVO_FUEL=", setting_text("ZEVO_FUEL="), " is spent");
    else
      explain::cause(
          "the application stopped at a breakpoint (a division or remainder by zero, or of the "
          "smallest word by -1)");
  } else if (signo == SIGSYS) {
    const i32 nr = info != nullptr ? info->sys.number : -1;
    const char* name = call_name(nr);
    if (name != nullptr)
      explain::cause("the system-call filter refused", name,
                     " (the grants do not need it: native code made the call, or a grant is "
                     "missing)");
    else
      explain::cause_number("the system-call filter refused system call", nr);
  } else if (signo == SIGSEGV) {
    const u64 a = info != nullptr ? info->fault.address : 0;
    const u64 top = (u64)start::state.stack_top;
    const u64 low = top - (u64)start::state.stack_bytes - (u64)limits::kStackGuardBytes - 4096;
    if (top != 0 && a >= low && a < top) {
      const char* size = process::setting("ZEVO_STACK_BYTES=");
      if (size != nullptr)
        explain::cause("the run's stack is used up: ZEVO_STACK_BYTES=", size, " bytes");
      else
        capacity_cause("the run's stack is used up: ", limits::kDefaultStackBytes,
                       " bytes, the size when ZEVO_STACK_BYTES is unset");
    } else
      explain::cause("memory fault: an access to an address the process may not touch");
  } else if (signo == SIGALRM) {
    explain::cause("the wall-clock limit ZEVO_WALL_SECONDS=", setting_text("ZEVO_WALL_SECONDS="),
                   " was reached");
  } else if (signo == SIGXCPU) {
    explain::cause("the CPU-time limit ZEVO_CPU_SECONDS=", setting_text("ZEVO_CPU_SECONDS="),
                   " was reached");
  } else if (signo == SIGBUS) {
    explain::cause("bus error: memory that cannot be accessed");
  } else {
    explain::cause("arithmetic fault");
  }
  explain::say();
}

}  // namespace
}  // namespace zevo::start

using namespace zevo;

// Runs on the alternate stack with the signal's disposition already reset to
// the default, so a fault inside the report ends the process silently.
extern "C" void zevo_trap_handler(int signo, const void* info, void* context) {
  const trap::State& t = trap::state;
  if ((signo == kernel::SIGALRM || signo == kernel::SIGXCPU) && io::defer_ending(signo, context))
    return;
  // A replace's temporary file goes first; then what the program printed,
  // and the report, each within a bounded time (a stalled reader does not
  // hold the end of the run).
  undo::run();
  io::finish_within(io::kEndFlushMs);
  io::limit_writes(io::kEndFlushMs);
  if (explain::state.on) start::explain_signal(signo, (const kernel::SigInfo*)info);
  u8* buf = text_area();
  io::write_stderr(buf, report::signal_line(buf, signo));
  report::FuelState f = start::fuel_state();
  if (t.pending_budget > 0) {
    io::write_stderr(buf, report::budget_line(buf, t.pending_budget));
  } else if (t.fuel_metered && f.remaining == 0) {
    io::write_stderr(buf, report::budget_line(buf, report::kBudgetFuel));
  }
  if (t.pending_value > 0) io::write_stderr(buf, report::value_line(buf, t.pending_value));
  if (start::state.structured_report) io::write_all(1, buf, report::trap_status_line(buf, f));
  start::write_usage_report();
  io::exit(120);
}
