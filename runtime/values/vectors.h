// Vectors: descriptors (start item, length) over the item arena, with an
// optional region of reserved items that conj may grow into. Every check
// comes before anything is written; failures are traps.
#pragma once
#include "runtime/base/types.h"

namespace zevo::vec {

inline constexpr i64 kMaxConjLength = 1ll << 25;  // conj refuses longer vectors
inline constexpr i64 kMaxZeros = 1ll << 25;
inline constexpr i64 kMaxBytes = 1ll << 23;  // byte vectors and conversions

// Descriptor of a handle; plain trap outside 1..vector count.
const i64* descriptor(i64 v);
// Arena trap for a full vector table when no further vector can be made.
void require_vector_room();
// Arena trap for a full item arena when n more items do not fit.
void require_items(i64 n);
// New vector (start, length) with no region; the table must have room.
i64 make(i64 start, i64 length);
// Copies n items, ascending.
void copy_items(i64 dst, i64 src, i64 n);

// Byte vectors (bytes.cpp): one item per byte of the n bytes at p.
i64 from_bytes(const u8* p, i64 n);
// v's items as bytes in the byte scratch buffer; plain trap for an item
// outside 0..255, value trap bytes/too-large above 8 MiB.
const u8* to_scratch(i64 v);
// Address of v's items (plain trap for a bad handle).
const i64* items(i64 v);

}  // namespace zevo::vec
