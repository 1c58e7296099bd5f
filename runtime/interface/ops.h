// Entries of every interface-table operation. Each follows the platform's C
// calling convention: the table's address first, then up to four words. The
// value model's entries are its own (runtime/values/values.h); these are the
// interface's: the capability probe, the host call, and the scope and
// linkweb operations, which first require the table to be ready.
#pragma once
#include "runtime/contract/zevo.h"
#include "runtime/values/values.h"

extern "C" {
zv_word zevo_cap_probe(zv_table*, zv_word w, zv_word n);
zv_word zevo_host_call(zv_table*, zv_word w, zv_word a, zv_word b, zv_word payload);
zv_word zevo_scope_mark(zv_table*);
zv_word zevo_scope_release(zv_table*);
zv_word zevo_linkweb_put(zv_table*, zv_word a, zv_word b, zv_word c);
zv_word zevo_linkweb_get(zv_table*, zv_word a, zv_word b);
zv_word zevo_explain(zv_table*, zv_word text);
}
