// The interface table's operation entries: application code calls these
// through the table's slots; each hands its words to the value model. The
// scope and linkweb operations first require the table to be ready.
#include "runtime/interface/ops.h"

#include "runtime/limits/trap.h"
#include "runtime/values/values.h"

using namespace zevo;

namespace {
// 11 once start-up has made the arenas.
void require_ready(const zv_table* t) {
  if (t->ready != 11) trap::plain();
}
}  // namespace

extern "C" {

i64 zevo_str_literal(zv_table*, i64 offset, i64 len) { return values::str_literal(offset, len); }
i64 zevo_str_ref(zv_table*, i64 s) { return values::str_ref(s); }
i64 zevo_str_len(zv_table*, i64 s) { return values::str_len(s); }
i64 zevo_str_eq(zv_table*, i64 s, i64 t) { return values::str_eq(s, t); }
i64 zevo_str_concat(zv_table*, i64 s, i64 t) { return values::str_concat(s, t); }
i64 zevo_str_slice(zv_table*, i64 s, i64 from, i64 to) { return values::str_slice(s, from, to); }
i64 zevo_str_char_at(zv_table*, i64 s, i64 offset) { return values::str_char_at(s, offset); }
i64 zevo_str_index_of(zv_table*, i64 s, i64 needle) { return values::str_index_of(s, needle); }
i64 zevo_str_compare(zv_table*, i64 s, i64 t) { return values::str_compare(s, t); }

i64 zevo_vec_new(zv_table*) { return values::vec_new(); }
i64 zevo_conj(zv_table*, i64 v, i64 item) { return values::conj(v, item); }
i64 zevo_vec_count(zv_table*, i64 v) { return values::vec_count(v); }
i64 zevo_vec_nth(zv_table*, i64 v, i64 index) { return values::vec_nth(v, index); }
i64 zevo_vec_assoc(zv_table*, i64 v, i64 index, i64 item) {
  return values::vec_assoc(v, index, item);
}
i64 zevo_vec_drop(zv_table*, i64 v, i64 k) { return values::vec_drop(v, k); }
i64 zevo_vec_zeros(zv_table*, i64 n) { return values::vec_zeros(n); }
i64 zevo_vec_set(zv_table*, i64 v, i64 index, i64 item) { return values::vec_set(v, index, item); }

i64 zevo_str_from_bytes(zv_table*, i64 v) { return values::str_from_bytes(v); }
i64 zevo_bytes_copy(zv_table*, i64 v) { return values::bytes_copy(v); }
i64 zevo_bytes_slice(zv_table*, i64 v, i64 from, i64 to) {
  return values::bytes_slice(v, from, to);
}
i64 zevo_bytes_concat(zv_table*, i64 v, i64 w) { return values::bytes_concat(v, w); }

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

}  // extern "C"
