// The linkweb store: append-only triples (key a, key b, value c), looked up
// newest first. Scope releases leave it alone.
#include "runtime/base/io.h"
#include "runtime/base/scratch.h"
#include "runtime/trap/trap.h"
#include "runtime/values/values.h"

namespace zevo::values {

namespace {
void check_count() {
  i64 n = state.linkweb_count;
  if (n < 0 || n > kLinkwebCapacity) trap::plain();
}
}  // namespace

i64 linkweb_put(i64 a, i64 b, i64 c) {
  State& g = state;
  check_count();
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

i64 linkweb_get(i64 a, i64 b) {
  State& g = state;
  check_count();
  for (i64 k = g.linkweb_count - 1; k >= 0; k--) {
    const i64* e = g.linkweb + 3 * k;
    if (e[0] == a && e[1] == b) return e[2];
  }
  return kWordMin;
}

}  // namespace zevo::values
