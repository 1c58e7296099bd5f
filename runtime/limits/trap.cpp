/*
 * Ends a run on a violated rule. budget and value record the first reason in the globals, then run
 * an illegal instruction. That signal reaches zevo_trap_handler on the alternate stack that
 * install_handler registers. The handler flushes standard output, writes the signal, budget, value
 * and usage lines, and exits with status 120. capability and setup_failure exit directly without a
 * signal.
 */
#include "runtime/limits/trap.h"

#include "runtime/start/globals.h"
#include "runtime/start/io.h"
#include "runtime/start/sys.h"
#include "runtime/start/text.h"

namespace zevo::trap {

void plain() { arch::plain_trap_insn(); }

void budget(i64 code) {
  // Only the first code is kept, so the report names the earliest violation even if reporting code
  // traps again.
  if (G().pending_budget == 0) G().pending_budget = code;
  plain();
}

void value(i64 reason) {
  if (G().pending_value == 0) G().pending_value = reason;
  plain();
}

void breakpoint() { arch::breakpoint_insn(); }

void vector_arena(i64 code) {
  io::flush_stdout();
  // kBudgetVectors selects the vector-table text; any other code selects the item-arena text.
  i64 n = report::arena_line(text_area(), code == report::kBudgetVectors
                                              ? "vector-table-exhausted"
                                              : "vector-items-exhausted");
  io::write_stderr(text_area(), n);
  budget(code);
}

void capability(const char* op, const char* reason) {
  io::flush_stdout();
  i64 n = report::capability_line(text_area(), op, reason);
  io::write_stderr(text_area(), n);
  // Exits directly, so no trap report, fuel line or usage line is written.
  io::exit(126);
}

report::FuelState fuel_state() {
  // The budget comes from the globals and the remaining fuel from the interface table, which
  // metered code decrements.
  return {G().fuel_budget, T().fuel, G().fuel_metered != 0};
}

void write_usage_report() {
  Globals& g = G();
  // Returns with nothing written unless the arena usage report was switched on.
  if (!g.arena_use_report) return;
  report::Usage u{g.pair_count,      g.pool_used,       g.vector_count,      g.items_used,
                  g.conj_count,      g.conj_tail_count, g.conj_region_count, g.conj_copy_count,
                  g.copied_words,    g.reserved_words,  g.region_count,      g.scope_releases,
                  g.string_copied_bytes};
  i64 n = report::usage_line(report_area(), u);
  io::write_stderr(report_area(), n);
}

// Kernel records for sigaltstack and rt_sigaction (same layout on both
// architectures).
struct StackRecord {
  void* base;
  i32 flags;
  i32 pad;
  u64 size;
};
struct ActionRecord {
  u64 handler;
  u64 flags;
  u64 restorer;
  u64 mask;
};
inline constexpr u64 kSA_ONSTACK = 0x08000000, kSA_RESETHAND = 0x80000000,
                     kSA_RESTORER = 0x04000000;

void install_handler() {
  Globals& g = G();
  g.alt_stack = io::reserve(kAltStackSize);
  // The stack record sits 64 bytes into the kernel record area, clear of the 32-byte action record
  // at offset 0.
  auto* ss = (StackRecord*)(kernel_record_area() + 64);
  *ss = {g.alt_stack, 0, 0, (u64)kAltStackSize};
  if (sys::sigaltstack(ss, nullptr) < 0) setup_failure();
  auto* act = (ActionRecord*)kernel_record_area();
  u64 entry = (u64)(uptr)T().signal_handler;
  *act = {entry, kSA_ONSTACK | kSA_RESETHAND | kSA_RESTORER, entry, 0};
  static constexpr i64 kSignals[] = {4, 5, 7, 8, 11, 14, 24, 31};
  // The last argument is the 8-byte signal-mask size the kernel expects.
  for (i64 s : kSignals) sys::rt_sigaction(s, act, nullptr, 8);
}

void setup_failure() {
  static constexpr char kMsg[] = "zevo-runtime: resource limit setup failed\n";
  io::message_exit(kMsg, sizeof(kMsg) - 1, 1);
}

void ignore_sigpipe() {
  auto* act = (ActionRecord*)kernel_record_area();
  *act = {1 /* SIG_IGN */, 0, 0, 0};
  if (sys::rt_sigaction(13, act, nullptr, 8) < 0) setup_failure();
}

}  // namespace zevo::trap

using namespace zevo;

// Runs on the alternate stack with the signal's disposition already reset to
// the default, so a fault inside the report ends the process silently.
extern "C" void zevo_trap_handler(int signo) {
  Globals& g = G();
  io::flush_stdout();
  u8* buf = text_area();
  io::write_stderr(buf, report::signal_line(buf, signo));
  report::FuelState f = trap::fuel_state();
  // A recorded budget code takes precedence. The fuel line is written only when no code was
  // recorded, metering is on and no fuel remains.
  if (g.pending_budget > 0) {
    io::write_stderr(buf, report::budget_line(buf, g.pending_budget));
  } else if (g.fuel_metered && f.remaining == 0) {
    io::write_stderr(buf, report::budget_line(buf, report::kBudgetFuel));
  }
  if (g.pending_value > 0) io::write_stderr(buf, report::value_line(buf, g.pending_value));
  // The structured status line goes to standard output, unlike the other report lines.
  if (g.structured_report) io::write_all(1, buf, report::trap_status_line(buf, f));
  trap::write_usage_report();
  io::exit(120);
}
