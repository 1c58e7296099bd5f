// Operations of the value model not built yet: each is a plain trap.
#include "runtime/interface/ops.h"
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"

using namespace zevo;
using w = zv_word;
// Each body below is only a plain trap, so calling any of these entry points ends the run with
// SIGILL and no pending code. The declared result is never produced.
#define PENDING { trap::plain(); }
extern "C" {
w zevo_linkweb_put(zv_table*, w, w, w) PENDING
w zevo_linkweb_get(zv_table*, w, w) PENDING
w zevo_vec_new(zv_table*) PENDING
w zevo_conj(zv_table*, w, w) PENDING
w zevo_vec_count(zv_table*, w) PENDING
w zevo_vec_nth(zv_table*, w, w) PENDING
w zevo_vec_assoc(zv_table*, w, w, w) PENDING
w zevo_vec_drop(zv_table*, w, w) PENDING
w zevo_vec_zeros(zv_table*, w) PENDING
w zevo_vec_set(zv_table*, w, w, w) PENDING
w zevo_str_from_bytes(zv_table*, w) PENDING
w zevo_bytes_copy(zv_table*, w) PENDING
w zevo_bytes_slice(zv_table*, w, w, w) PENDING
w zevo_bytes_concat(zv_table*, w, w) PENDING
}
namespace zevo {
// `fs_bytes` ends the run in the same way.
i64 wire::fs_bytes(i64) PENDING
}
