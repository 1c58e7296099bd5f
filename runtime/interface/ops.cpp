// The scope and linkweb entries of the interface table: they first require
// the table to be ready, then hand their words to the value model.
#include "runtime/interface/ops.h"

#include "runtime/base/explain.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"
#include "runtime/values/values.h"

using namespace zevo;

namespace {
// 11 once start-up has made the arenas.
void require_ready(const zv_table* t) {
  if (t->ready != 11) {
    explain::cause("the interface table is not ready (its ready word is not 11)");
    trap::plain();
  }
}
}  // namespace

extern "C" {

i64 zevo_scope_mark(zv_table* t) {
  require_ready(t);
  values::scope_mark();
  return 0;
}
i64 zevo_scope_release(zv_table* t) {
  require_ready(t);
  values::scope_release();
  return 0;
}

i64 zevo_linkweb_put(zv_table* t, i64 a, i64 b, i64 c) {
  require_ready(t);
  return values::linkweb_put(a, b, c);
}
i64 zevo_linkweb_get(zv_table* t, i64 a, i64 b) {
  require_ready(t);
  return values::linkweb_get(a, b);
}

// The application's own explanation line (a check's findings, a refused
// argument), written as the runtime writes its own. The recorded cause is
// left as it was.
i64 zevo_explain(zv_table* t, i64 s) {
  require_ready(t);
  if (!explain::state.on) return 0;
  if (!str::is_accepted(s)) {
    explain::cause("an explanation is not valid UTF-8 text");
    trap::plain();
  }
  explain::note(str::bytes(s), str::length(s));
  return 1;
}

}  // extern "C"
