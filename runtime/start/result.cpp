// The end of a run whose entry returned: the result report and exit status.
#include "runtime/base/io.h"
#include "runtime/base/scratch.h"
#include "runtime/base/text.h"
#include "runtime/interface/table.h"
#include "runtime/start/start.h"
#include "runtime/trap/report_lines.h"
#include "runtime/trap/trap.h"

namespace zevo::start {

ZEVO_STATE State state{};

report::FuelState fuel_state() {
  return {trap::state.fuel_budget, table().fuel, trap::state.fuel_metered != 0};
}

void report_result(i64 result) {
  u8* buf = text_area();
  if (state.structured_report) {
    io::write_all(1, buf, report::ok_line(buf, result, fuel_state()));
    io::exit(0);
  }
  if (state.command_mode) io::exit(result & 0xff);
  i64 n = text::format_signed(buf, result);
  buf[n++] = '\n';
  io::write_all(1, buf, n);
  io::exit(0);
}

}  // namespace zevo::start
