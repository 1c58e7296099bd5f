// The end of a run that trapped: the trap handler writes the trap report and
// exits with status 120. It reads every subsystem's record of what happened
// (pending codes, fuel, arena counters), so it sits here, above them all.
#include "runtime/base/io.h"
#include "runtime/base/scratch.h"
#include "runtime/limits/report_lines.h"
#include "runtime/limits/trap.h"
#include "runtime/start/start.h"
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

}  // namespace zevo::start

using namespace zevo;

// Runs on the alternate stack with the signal's disposition already reset to
// the default, so a fault inside the report ends the process silently.
extern "C" void zevo_trap_handler(int signo) {
  const trap::State& t = trap::state;
  io::flush_stdout();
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
