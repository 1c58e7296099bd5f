// The linkweb store: append-only triples (key a, key b, value c), looked up
// newest first. Scope releases leave it alone.
#include "runtime/interface/ops.h"
#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"
#include "runtime/start/io.h"

using namespace zevo;

namespace {
void check_count() {
  i64 n = G().linkweb_count;
  if (n < 0 || n > kLinkwebCapacity) trap::plain();
}
}  // namespace

extern "C" i64 zevo_linkweb_put(zv_table* t, i64 a, i64 b, i64 c) {
  Globals& g = G();
  check_count();
  if (t->ready != 11) trap::plain();
  const i64 n = g.linkweb_count;
  if (n == kLinkwebCapacity) {
    // Written without a flush; the trap report that follows flushes.
    io::write_stderr(text_area(), report::arena_line(text_area(), "linkweb-exhausted"));
    trap::plain();
  }
  i64* e = g.linkweb + 3 * n;
  e[0] = a;
  e[1] = b;
  e[2] = c;
  g.linkweb_count = n + 1;
  return 1;
}

extern "C" i64 zevo_linkweb_get(zv_table* t, i64 a, i64 b) {
  Globals& g = G();
  if (t->ready != 11) trap::plain();
  check_count();
  for (i64 k = g.linkweb_count - 1; k >= 0; k--) {
    const i64* e = g.linkweb + 3 * k;
    if (e[0] == a && e[1] == b) return e[2];
  }
  return kWordMin;
}
