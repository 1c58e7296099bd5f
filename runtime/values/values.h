// The value model's arenas and their capacities, and the operations that
// application code reaches through the interface table (the table's entries
// in runtime/interface/ops.cpp call these). Strings are handles over the pair
// table and the string pool, vectors handles over the vector table and the
// item arena; only a scope release gives memory back.
#pragma once
#include "runtime/base/types.h"

namespace zevo::values {

// Capacities: every arena is reserved once at start-up with exactly these.
inline constexpr i64 kPairCapacity = 1ll << 24;
inline constexpr i64 kPoolCapacity = 1ll << 28;
inline constexpr i64 kVectorCapacity = 1ll << 22;
inline constexpr i64 kItemCapacity = 1ll << 28;
inline constexpr i64 kRegionCapacity = 1ll << 22;
inline constexpr i64 kScopeCapacity = 256;
inline constexpr i64 kScopeMarkWords = 8;  // five counters, padded
inline constexpr i64 kLinkwebCapacity = 4096;

// Area sizes in bytes, from the capacities.
inline constexpr i64 kPairTableBytes = 16 * kPairCapacity;
inline constexpr i64 kValidatedFlagsBytes = kPairCapacity;
inline constexpr i64 kPoolBytes = kPoolCapacity;
inline constexpr i64 kVectorTableBytes = 16 * kVectorCapacity;
inline constexpr i64 kItemArenaBytes = 8 * kItemCapacity;
inline constexpr i64 kScopeStackBytes = 8 * kScopeMarkWords * kScopeCapacity;
inline constexpr i64 kRegionNumbersBytes = 8 * kVectorCapacity;
inline constexpr i64 kRegionTableBytes = 16 * kRegionCapacity;
inline constexpr i64 kLinkwebBytes = 24 * kLinkwebCapacity;

struct State {
  // The program image, in which literals lie (set once before any
  // application code runs).
  const u8* image_base;
  i64 image_length;
  // Strings.
  i64* pair_table;      // two words per pair, pair 1 first
  i64 pair_count;       // :pairs
  u8* validated_flags;  // one byte per pair
  u8* string_pool;
  i64 pool_used;  // :string-pool-bytes
  // Vectors and regions.
  i64* vector_table;  // two words per vector, vector 1 first
  i64 vector_count;   // :vectors
  i64* item_arena;
  i64 items_used;       // :vector-items
  i64* region_numbers;  // one word per vector
  i64* region_table;    // two words per region
  i64 region_count;
  // Scopes.
  i64* scope_stack;  // kScopeCapacity marks
  i64 scope_depth;
  // Linkweb store.
  i64* linkweb;
  i64 linkweb_count;
  // Usage counters (the arena usage report).
  i64 conj_count, conj_tail_count, conj_region_count, conj_copy_count, copied_words;
  i64 reserved_words, scope_releases, string_copied_bytes;
};
extern State state;

// ---- operations of the interface table ------------------------------------------
// The table's entries themselves: application code calls them through the
// table's slots with the table's address first (unused here).

}  // namespace zevo::values

struct zv_table;
extern "C" {
zevo::i64 zevo_str_literal(zv_table*, zevo::i64 offset, zevo::i64 len);
zevo::i64 zevo_str_ref(zv_table*, zevo::i64 s);
zevo::i64 zevo_str_len(zv_table*, zevo::i64 s);
zevo::i64 zevo_str_eq(zv_table*, zevo::i64 s, zevo::i64 t);
zevo::i64 zevo_str_concat(zv_table*, zevo::i64 s, zevo::i64 t);
zevo::i64 zevo_str_slice(zv_table*, zevo::i64 s, zevo::i64 from, zevo::i64 to);
zevo::i64 zevo_str_char_at(zv_table*, zevo::i64 s, zevo::i64 offset);
zevo::i64 zevo_str_index_of(zv_table*, zevo::i64 s, zevo::i64 needle);
zevo::i64 zevo_str_compare(zv_table*, zevo::i64 s, zevo::i64 t);
zevo::i64 zevo_vec_new(zv_table*);
zevo::i64 zevo_conj(zv_table*, zevo::i64 v, zevo::i64 item);
zevo::i64 zevo_vec_count(zv_table*, zevo::i64 v);
zevo::i64 zevo_vec_nth(zv_table*, zevo::i64 v, zevo::i64 index);
zevo::i64 zevo_vec_assoc(zv_table*, zevo::i64 v, zevo::i64 index, zevo::i64 item);
zevo::i64 zevo_vec_drop(zv_table*, zevo::i64 v, zevo::i64 k);
zevo::i64 zevo_vec_zeros(zv_table*, zevo::i64 n);
zevo::i64 zevo_vec_set(zv_table*, zevo::i64 v, zevo::i64 index, zevo::i64 item);
zevo::i64 zevo_str_from_bytes(zv_table*, zevo::i64 v);
zevo::i64 zevo_bytes_copy(zv_table*, zevo::i64 v);
zevo::i64 zevo_bytes_slice(zv_table*, zevo::i64 v, zevo::i64 from, zevo::i64 to);
zevo::i64 zevo_bytes_concat(zv_table*, zevo::i64 v, zevo::i64 w);
}

namespace zevo::values {

// Scope marks: a mark saves the five arena counters, a release sets them all
// back at once (plain trap at depth 256 / 0 or for a mark above a counter).
void scope_mark();
void scope_release();

// The linkweb store: append-only triples, looked up newest first.
i64 linkweb_put(i64 a, i64 b, i64 c);
i64 linkweb_get(i64 a, i64 b);

}  // namespace zevo::values
