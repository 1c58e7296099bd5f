// String handles over the pair table and the string pool. A handle is the
// 1-based number of a pair (reference word, length); a reference >= 0 is an
// offset into the program image (a literal), a negative one the bitwise NOT
// of an offset into the string pool. Every check happens before anything is
// written; failures are traps.
#pragma once
#include "runtime/base/types.h"
#include "runtime/interface/zevo.h"

namespace zevo::str {

// New pair; budget trap (pairs) when 2^24 pairs exist.
i64 new_pair(i64 ref, i64 len);
// Location of a pair; plain trap for a handle outside 1..pair count.
i64* pair(i64 h);
// Address of the bytes of (ref, len), or nullptr when they are not inside the
// image or below the pool's fill mark.
const u8* resolve(i64 ref, i64 len);
// Address of a string's bytes; plain trap when they cannot be resolved.
const u8* bytes(i64 h);
inline i64 length(i64 h) { return pair(h)[1]; }
// Validation cache: the UTF-8 check runs until it first passes.
bool is_accepted(i64 h);
i64 require_accepted(i64 h);
i64 mark_accepted(i64 h);
// Copies n bytes into the pool (budget trap when it is full); flag left 0.
i64 intern(const u8* p, i64 n);
// The decimal text of v >= 0, interned.
i64 decimal(i64 v);
// Free pool space at the fill mark, for data received from the system.
u8* pool_tail();
i64 pool_room();
// Makes a pair for n bytes already placed at the fill mark.
i64 commit_in_place(i64 n);

}  // namespace zevo::str

// Interface-table operations.
extern "C" {
zevo::i64 zevo_str_literal(zv_table* t, zevo::i64 offset, zevo::i64 len);
zevo::i64 zevo_str_ref(zv_table* t, zevo::i64 s);
zevo::i64 zevo_str_len(zv_table* t, zevo::i64 s);
}
