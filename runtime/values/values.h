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

i64 str_literal(i64 offset, i64 len);
i64 str_ref(i64 s);
i64 str_len(i64 s);
i64 str_eq(i64 s, i64 t);
i64 str_concat(i64 s, i64 t);
i64 str_slice(i64 s, i64 from, i64 to);
i64 str_char_at(i64 s, i64 offset);
i64 str_index_of(i64 s, i64 needle);
i64 str_compare(i64 s, i64 t);

i64 vec_new();
i64 conj(i64 v, i64 item);
i64 vec_count(i64 v);
i64 vec_nth(i64 v, i64 index);
i64 vec_assoc(i64 v, i64 index, i64 item);
i64 vec_drop(i64 v, i64 k);
i64 vec_zeros(i64 n);
i64 vec_set(i64 v, i64 index, i64 item);

i64 str_from_bytes(i64 v);
i64 bytes_copy(i64 v);
i64 bytes_slice(i64 v, i64 from, i64 to);
i64 bytes_concat(i64 v, i64 w);

// Scope marks: a mark saves the five arena counters, a release sets them all
// back at once (plain trap at depth 256 / 0 or for a mark above a counter).
void scope_mark();
void scope_release();

// The linkweb store: append-only triples, looked up newest first.
i64 linkweb_put(i64 a, i64 b, i64 c);
i64 linkweb_get(i64 a, i64 b);

}  // namespace zevo::values
