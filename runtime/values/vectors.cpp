// Vectors, regions and conj. A vector is a view onto the item arena; conj
// extends in place only where no other vector can see the new item (at the
// fill count, or at a region's next item) and copies otherwise, reserving
// twice the new length so that a chain of appends stays cheap.
#include "runtime/values/vectors.h"

#include "runtime/base/explain.h"
#include "runtime/trap/trap.h"
#include "runtime/values/values.h"

namespace zevo::vec {

using values::kItemCapacity;
using values::kRegionCapacity;
using values::kVectorCapacity;
using values::state;

// Points at the two words (start item, length) of handle v; v = 3 lies at words 4 and 5.
const i64* descriptor(i64 v) {
  if (v <= 0 || v > state.vector_count) [[unlikely]] {
    explain::cause_number("vector handle", v, " names no vector");
    trap::plain();
  }
  return state.vector_table + 2 * (v - 1);
}

void require_vector_room() {
  if (state.vector_count >= kVectorCapacity) trap::vector_arena(report::kBudgetVectors);
}

// The test is written as n > capacity - used so that adding n cannot overflow.
void require_items(i64 n) {
  if (n > kItemCapacity - state.items_used) trap::vector_arena(report::kBudgetItems);
}

// Performs no room check, so every caller in this file calls require_vector_room first; the region
// number starts at 0 (none), and callers that grow into a region set it afterwards.
i64 make(i64 start, i64 length) {
  values::State& g = state;
  i64 idx = g.vector_count;
  g.vector_table[2 * idx] = start;
  g.vector_table[2 * idx + 1] = length;
  g.region_numbers[idx] = 0;
  g.vector_count = idx + 1;
  return idx + 1;
}

void copy_items(i64 dst, i64 src, i64 n) {
  i64* a = state.item_arena;
  __builtin_memcpy(a + dst, a + src, (usize)n * sizeof(i64));
}

// Does not check the length; callers bound their reads with descriptor(v)[1].
const i64* items(i64 v) { return state.item_arena + descriptor(v)[0]; }

}  // namespace zevo::vec

namespace zevo::values {

namespace {

// Maps i to its arena position; a vector at start 40 with length 5 accepts 0..4 and maps i = 2 to
// 42.
i64 checked_index(const i64* d, i64 i) {
  if (i < 0 || i >= d[1]) [[unlikely]] {
    explain::cause_number("vector index", i, " lies outside the vector");
    trap::plain();
  }
  return d[0] + i;
}

// Append x to (start, len) at the fill count, or copy into a fresh run of
// items with a region of spare room when one can be made.
i64 conj_slow(i64 start, i64 len, i64 x) {
  values::State& g = state;
  const i64 top = g.items_used;
  const i64 n = len + 1;
  // A vector that ends exactly at the fill count shares its old items and gets x at item top;
  // start 10, len 5 and items_used 15 write item 15.
  if (start + len == top) {
    // One item is added, so top < capacity is the whole room check.
    if (top >= kItemCapacity) trap::vector_arena(report::kBudgetItems);
    vec::require_vector_room();
    g.conj_tail_count += 1;
    g.item_arena[top] = x;
    g.items_used = top + 1;
    return vec::make(start, n);
  }
  vec::require_items(n);
  vec::require_vector_room();
  g.conj_copy_count += 1;
  g.copied_words += len;
  // Reserves twice the new length, at least 4: len 0 gives cap 4, and len 5 gives n 6 and cap 12,
  // leaving 6 spare items.
  const i64 cap = 2 * n < 4 ? 4 : 2 * n;
  // Without room for the full reservation or a free region slot, only the n items that
  // require_items already allowed are used.
  const bool region = cap <= kItemCapacity - top && g.region_count < kRegionCapacity;
  vec::copy_items(top, start, len);
  g.item_arena[top + len] = x;
  if (!region) {
    g.items_used = top + n;
    return vec::make(top, n);
  }
  const i64 r = g.region_count + 1;
  // The record holds the next free item and the reservation's end; top 100, n 6 and cap 12 give
  // (106, 112) and items_used 112.
  g.region_table[2 * (r - 1)] = top + n;
  g.region_table[2 * (r - 1) + 1] = top + cap;
  g.items_used = top + cap;
  g.region_count = r;
  g.reserved_words += cap - n;
  i64 v = vec::make(top, n);
  g.region_numbers[v - 1] = r;
  return v;
}

}  // namespace

// Starts at the fill count, so while nothing else is appended its first conj takes the in-place
// path.
extern "C" i64 zevo_vec_new(zv_table*) {
  vec::require_vector_room();
  return vec::make(state.items_used, 0);
}

extern "C" i64 zevo_conj(zv_table*, i64 v, i64 x) {
  values::State& g = state;
  const i64* d = vec::descriptor(v);
  const i64 start = d[0], len = d[1];
  g.conj_count += 1;
  if (len >= vec::kMaxConjLength) trap::plain();
  const i64 R = g.region_count;
  const i64 r = g.region_numbers[v - 1];
  if (R < 0 || R > kRegionCapacity || r < 0 || r > R) trap::plain();
  if (r != 0) {
    i64* region = g.region_table + 2 * (r - 1);
    const i64 next = region[0], end = region[1];
    // The record is checked before use so that item next is written only inside the region and
    // below the fill count.
    if (next < 0 || next > end || end > g.items_used) trap::plain();
    // Only the vector ending at the region's next item grows in place; any other vector in the
    // region falls through to a copy.
    if (start + len == next && next < end) {
      vec::require_vector_room();
      // require_items is not needed because these items were reserved when the region was made;
      // the new vector inherits region r.
      g.item_arena[next] = x;
      region[0] = next + 1;
      g.conj_region_count += 1;
      i64 w = vec::make(start, len + 1);
      g.region_numbers[w - 1] = r;
      return w;
    }
  }
  return conj_slow(start, len, x);
}

extern "C" i64 zevo_vec_count(zv_table*, i64 v) { return vec::descriptor(v)[1]; }

extern "C" i64 zevo_vec_nth(zv_table*, i64 v, i64 i) {
  const i64* d = vec::descriptor(v);
  return state.item_arena[checked_index(d, i)];
}

// Writes in place and returns the same handle, so every vector that shares the item sees the
// change.
extern "C" i64 zevo_vec_set(zv_table*, i64 v, i64 i, i64 x) {
  const i64* d = vec::descriptor(v);
  state.item_arena[checked_index(d, i)] = x;
  return v;
}

// Copies all len items to the fill count and replaces item i only in the copy, leaving the
// original and its sharers unchanged; the index is checked first, so an empty vector always traps.
extern "C" i64 zevo_vec_assoc(zv_table*, i64 v, i64 i, i64 x) {
  values::State& g = state;
  const i64* d = vec::descriptor(v);
  const i64 start = d[0], len = d[1];
  checked_index(d, i);
  const i64 top = g.items_used;
  if (len > kItemCapacity - top) trap::plain();
  vec::require_vector_room();
  vec::copy_items(top, start, len);
  g.item_arena[top + i] = x;
  g.items_used = top + len;
  return vec::make(top, len);
}

// A view on the same items, with nothing copied: (start 20, len 5) with k 2 gives (22, 3), and k =
// len gives an empty view.
extern "C" i64 zevo_vec_drop(zv_table*, i64 v, i64 k) {
  const i64* d = vec::descriptor(v);
  const i64 start = d[0], len = d[1];
  if (k < 0 || k > len) trap::plain();
  vec::require_vector_room();
  return vec::make(start + k, len - k);
}

// Items above the fill count may still hold values a scope release discarded, so each new item is
// set to 0.
extern "C" i64 zevo_vec_zeros(zv_table*, i64 n) {
  values::State& g = state;
  const i64 top = g.items_used;
  if (n < 0 || n > vec::kMaxZeros || n > kItemCapacity - top) trap::plain();
  vec::require_vector_room();
  i64* a = g.item_arena + top;
  for (i64 k = 0; k < n; k++) a[k] = 0;
  g.items_used = top + n;
  return vec::make(top, n);
}

}  // namespace zevo::values
