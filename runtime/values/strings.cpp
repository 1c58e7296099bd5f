#include "runtime/values/strings.h"

#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"
#include "runtime/start/text.h"
#include "runtime/values/utf8.h"

namespace zevo::str {

i64 new_pair(i64 ref, i64 len) {
  Globals& g = G();
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  i64 idx = g.pair_count;
  g.pair_table[2 * idx] = ref;
  g.pair_table[2 * idx + 1] = len;
  g.validated_flags[idx] = 0;
  g.pair_count = idx + 1;
  return idx + 1;
}

i64* pair(i64 h) {
  if (h <= 0 || h > G().pair_count) trap::plain();
  return G().pair_table + 2 * (h - 1);
}

const u8* resolve(i64 ref, i64 len) {
  if (len < 0) return nullptr;
  if (ref >= 0) {
    const zv_table& t = T();
    if (len > t.image_length || ref > t.image_length - len) return nullptr;
    return t.image_base + ref;
  }
  i64 o = ~ref;
  i64 used = G().pool_used;
  if (len > used || o > used - len) return nullptr;
  return G().string_pool + o;
}

const u8* bytes(i64 h) {
  i64* p = pair(h);
  const u8* b = resolve(p[0], p[1]);
  if (b == nullptr) trap::plain();
  return b;
}

bool is_accepted(i64 h) {
  i64* p = pair(h);
  u8& flag = G().validated_flags[h - 1];
  if (flag == 1) return true;
  const u8* b = resolve(p[0], p[1]);
  if (b == nullptr || utf8::check(b, p[1]) != 0) return false;
  flag = 1;
  return true;
}

i64 require_accepted(i64 h) {
  if (!is_accepted(h)) trap::plain();
  return h;
}

i64 mark_accepted(i64 h) {
  pair(h);
  G().validated_flags[h - 1] = 1;
  return h;
}

u8* pool_tail() { return G().string_pool + G().pool_used; }
i64 pool_room() { return kPoolCapacity - G().pool_used; }

i64 commit_in_place(i64 n) {
  Globals& g = G();
  if (n < 0) trap::plain();
  if (n > kPoolCapacity - g.pool_used) trap::budget(report::kBudgetPool);
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  i64 at = g.pool_used;
  g.pool_used = at + n;
  return new_pair(~at, n);
}

i64 intern(const u8* p, i64 n) {
  Globals& g = G();
  if (n < 0) trap::plain();
  if (n > kPoolCapacity - g.pool_used) trap::budget(report::kBudgetPool);
  if (g.pair_count >= kPairCapacity) trap::budget(report::kBudgetPairs);
  __builtin_memcpy(pool_tail(), p, (usize)n);
  return commit_in_place(n);
}

i64 decimal(i64 v) {
  u8* buf = text_area();
  return intern(buf, text::format_unsigned(buf, v));
}

}  // namespace zevo::str

using namespace zevo;

extern "C" i64 zevo_str_literal(zv_table*, i64 offset, i64 len) { return str::new_pair(offset, len); }
extern "C" i64 zevo_str_ref(zv_table*, i64 s) { return str::pair(s)[0]; }
extern "C" i64 zevo_str_len(zv_table*, i64 s) { return str::pair(s)[1]; }
