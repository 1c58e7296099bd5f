// Scope marks: a mark saves the five arena counters, a release sets them all
// back at once, discarding every pair, pool byte, vector, item and region
// made since the mark. The linkweb store, the validated flags, the region
// records and the statistics counters are left alone.
#include "runtime/base/explain.h"
#include "runtime/trap/trap.h"
#include "runtime/values/values.h"

namespace zevo::values {

void scope_mark() {
  State& g = state;
  i64 d = g.scope_depth;
  if (d < 0 || d >= kScopeCapacity) {
    explain::cause("scope-mark: 256 scope marks are already open");
    trap::plain();
  }
  i64* m = g.scope_stack + d * kScopeMarkWords;
  m[0] = g.pair_count;
  m[1] = g.pool_used;
  m[2] = g.vector_count;
  m[3] = g.items_used;
  m[4] = g.region_count;
  g.scope_depth = d + 1;
}

void scope_release() {
  State& g = state;
  i64 d = g.scope_depth;
  if (d <= 0 || d > kScopeCapacity) {
    explain::cause("scope-release without a scope mark");
    trap::plain();
  }
  const i64* m = g.scope_stack + (d - 1) * kScopeMarkWords;
  i64* counters[5] = {&g.pair_count, &g.pool_used, &g.vector_count, &g.items_used, &g.region_count};
  for (int k = 0; k < 5; k++)
    if (m[k] < 0 || m[k] > *counters[k]) trap::plain();
  for (int k = 0; k < 5; k++) *counters[k] = m[k];
  g.scope_depth = d - 1;
  g.scope_releases += 1;
}

}  // namespace zevo::values
