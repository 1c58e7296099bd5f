// Byte vectors: vectors whose items are byte values, their checked copy,
// slice and concatenation, and the conversions between byte vectors and
// strings (with the full UTF-8 check) that the host call also uses.
#include "runtime/base/scratch.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"
#include "runtime/values/utf8.h"
#include "runtime/values/values.h"
#include "runtime/values/vectors.h"

namespace zevo::vec {

using values::state;

namespace {
// True when every one of the n items at a lies in 0..255.
bool all_bytes(const i64* a, i64 n) {
  // One OR over all items and a single unsigned test. A negative item sets the high bits and any
  // item above 255 sets a higher bit, so either pushes the result past 255. For example, 3 | 200 =
  // 203 passes, while -1 fails. An empty range passes.
  u64 any = 0;
  for (i64 k = 0; k < n; k++) any |= (u64)a[k];
  return any <= 255;
}
}  // namespace

i64 from_bytes(const u8* p, i64 n) {
  values::State& g = state;
  // The size is checked before any room is requested, so an oversized input is reported as
  // bytes/too-large.
  if (n > kMaxBytes) trap::value(report::kBytesTooLarge);
  require_items(n);
  require_vector_room();
  // New items go at the arena's current end, and the new descriptor points at that position.
  const i64 top = g.items_used;
  i64* a = g.item_arena + top;
  for (i64 k = 0; k < n; k++) a[k] = p[k];
  g.items_used = top + n;
  return make(top, n);
}

const u8* to_scratch(i64 v) {
  const i64* d = descriptor(v);
  const i64 len = d[1];
  if (len > kMaxBytes) trap::value(report::kBytesTooLarge);
  const i64* a = state.item_arena + d[0];
  // A non-byte item is a plain trap with no value reason, unlike `zevo_bytes_copy`, which records
  // bytes/item-out-of-range.
  if (!all_bytes(a, len)) trap::plain();
  u8* out = byte_scratch();
  for (i64 k = 0; k < len; k++) out[k] = (u8)a[k];
  return out;
}

}  // namespace zevo::vec

namespace zevo::values {

extern "C" i64 zevo_bytes_copy(zv_table*, i64 v) {
  State& g = state;
  const i64* d = vec::descriptor(v);
  const i64 start = d[0], len = d[1];
  if (len > vec::kMaxBytes) trap::value(report::kBytesTooLarge);
  if (!vec::all_bytes(g.item_arena + start, len)) trap::value(report::kBytesItemOutOfRange);
  vec::require_items(len);
  vec::require_vector_room();
  const i64 top = g.items_used;
  vec::copy_items(top, start, len);
  g.items_used = top + len;
  return vec::make(top, len);
}

extern "C" i64 zevo_bytes_slice(zv_table*, i64 v, i64 from, i64 to) {
  const i64* d = vec::descriptor(v);
  const i64 start = d[0], len = d[1];
  // Nothing is copied: the slice shares the source's items. With from 1 and to 3, it covers items
  // start+1 and start+2. from == to gives an empty vector, and only a vector slot is needed.
  if (from < 0 || to < from || to > len) trap::value(report::kBytesSliceBounds);
  vec::require_vector_room();
  return vec::make(start + from, to - from);
}

extern "C" i64 zevo_bytes_concat(zv_table*, i64 v, i64 w) {
  State& g = state;
  const i64* dv = vec::descriptor(v);
  const i64* dw = vec::descriptor(w);
  const i64 a = dv[1], b = dw[1];
  // Writing the test as `b > kMaxBytes - a` keeps the sum from being formed before it is known to
  // fit.
  if (a > vec::kMaxBytes || b > vec::kMaxBytes - a) trap::value(report::kBytesTooLarge);
  vec::require_items(a + b);
  vec::require_vector_room();
  const i64 top = g.items_used;
  vec::copy_items(top, dv[0], a);
  vec::copy_items(top + a, dw[0], b);
  g.items_used = top + a + b;
  return vec::make(top, a + b);
}

extern "C" i64 zevo_str_from_bytes(zv_table*, i64 v) {
  const i64 len = vec::descriptor(v)[1];
  // Tested here so that an oversized vector reports string/too-large rather than the bytes reason
  // `to_scratch` would record.
  if (len > vec::kMaxBytes) trap::value(report::kStringTooLarge);
  const u8* p = vec::to_scratch(v);
  i64 reason = utf8::check(p, len);
  // A non-zero result of the UTF-8 check is passed unchanged as the value reason.
  if (reason != 0) trap::value(reason);
  return str::mark_accepted(str::intern(p, len));
}

}  // namespace zevo::values
