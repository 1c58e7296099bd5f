/*
 * Raises the runtime's traps. `budget` and `value` store their code only when none of that sort is
 * pending, so the first cause reaches the handler's report. `vector_arena` writes its line before
 * trapping. `capability` exits with 126 instead.
 */
#include "runtime/trap/trap.h"

#include "runtime/arch/arch.h"
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/scratch.h"

namespace zevo::trap {

ZEVO_STATE State state{};

void plain() { arch::plain_trap_insn(); }

void budget(i64 code) {
  if (state.pending_budget == 0) state.pending_budget = code;
  plain();
}

void value(i64 reason) {
  if (state.pending_value == 0) state.pending_value = reason;
  plain();
}

void breakpoint() { arch::breakpoint_insn(); }

void flush_stdout() {
  if (io::flush_stdout() == 1) return;
  explain::cause("cannot write standard output", nullptr, 0, nullptr, io::state.last_error);
  plain();
}

void vector_arena(i64 code) {
  // Flushing first puts the program's own output ahead of the arena line on the terminal.
  io::flush_stdout();
  i64 n =
      report::arena_line(text_area(), code == report::kBudgetVectors ? "vector-table-exhausted"
                                                                     : "vector-items-exhausted");
  io::write_stderr(text_area(), n);
  budget(code);
}

void capability(const char* op, const char* reason) {
  io::flush_stdout();
  explain::say();
  i64 n = report::capability_line(text_area(), op, reason);
  io::write_stderr(text_area(), n);
  io::exit(126);
}

}  // namespace zevo::trap
