#include "runtime/start/result.h"

#include "runtime/limits/report_lines.h"
#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"
#include "runtime/start/io.h"
#include "runtime/start/text.h"

namespace zevo {

void report_result(i64 result) {
  Globals& g = G();
  u8* buf = text_area();
  if (g.structured_report) {
    io::write_all(1, buf, report::ok_line(buf, result, trap::fuel_state()));
    io::exit(0);
  }
  if (g.command_mode) io::exit(result & 0xff);
  i64 n = text::format_signed(buf, result);
  buf[n++] = '\n';
  io::write_all(1, buf, n);
  io::exit(0);
}

}  // namespace zevo
