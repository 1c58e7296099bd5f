// Entries of every interface-table operation. Each follows the platform's C
// calling convention: the table's address first, then up to four words.
#pragma once
#include "runtime/interface/zevo.h"

extern "C" {
zv_word zevo_cap_probe(zv_table*, zv_word w, zv_word n);
zv_word zevo_str_literal(zv_table*, zv_word offset, zv_word len);
zv_word zevo_str_ref(zv_table*, zv_word s);
zv_word zevo_str_len(zv_table*, zv_word s);
zv_word zevo_linkweb_put(zv_table*, zv_word a, zv_word b, zv_word c);
zv_word zevo_linkweb_get(zv_table*, zv_word a, zv_word b);
zv_word zevo_str_eq(zv_table*, zv_word s, zv_word t);
zv_word zevo_str_concat(zv_table*, zv_word s, zv_word t);
zv_word zevo_host_call(zv_table*, zv_word w, zv_word a, zv_word b, zv_word payload);
zv_word zevo_str_slice(zv_table*, zv_word s, zv_word from, zv_word to);
zv_word zevo_str_char_at(zv_table*, zv_word s, zv_word offset);
zv_word zevo_vec_new(zv_table*);
zv_word zevo_conj(zv_table*, zv_word v, zv_word item);
zv_word zevo_vec_count(zv_table*, zv_word v);
zv_word zevo_vec_nth(zv_table*, zv_word v, zv_word index);
zv_word zevo_vec_assoc(zv_table*, zv_word v, zv_word index, zv_word item);
zv_word zevo_vec_drop(zv_table*, zv_word v, zv_word k);
zv_word zevo_vec_zeros(zv_table*, zv_word n);
zv_word zevo_vec_set(zv_table*, zv_word v, zv_word index, zv_word item);
zv_word zevo_str_index_of(zv_table*, zv_word s, zv_word needle);
zv_word zevo_scope_mark(zv_table*);
zv_word zevo_scope_release(zv_table*);
zv_word zevo_str_compare(zv_table*, zv_word s, zv_word t);
zv_word zevo_str_from_bytes(zv_table*, zv_word v);
zv_word zevo_bytes_copy(zv_table*, zv_word v);
zv_word zevo_bytes_slice(zv_table*, zv_word v, zv_word from, zv_word to);
zv_word zevo_bytes_concat(zv_table*, zv_word v, zv_word w);
}
