// Hosted stand-ins for what the value code needs from the rest of the
// runtime: the global slots with their arenas, and traps (which abort here).
#include <sys/mman.h>

#include <cstdlib>

#include "runtime/base/scratch.h"
#include "runtime/trap/trap.h"
#include "runtime/values/values.h"

namespace zevo {
values::State values::state{};
scratch::State scratch::state{};
}  // namespace zevo

namespace zevo::trap {
void plain() { std::abort(); }
void budget(i64) { std::abort(); }
void value(i64) { std::abort(); }
void vector_arena(i64) { std::abort(); }
}  // namespace zevo::trap

namespace {
void* area(long long size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) std::abort();
  return p;
}
}  // namespace

// Reserves the value arenas as start-up does.
void bench_setup() {
  using namespace zevo;
  values::State& g = values::state;
  g.pair_table = (i64*)area(values::kPairTableBytes);
  g.validated_flags = (u8*)area(values::kValidatedFlagsBytes);
  g.string_pool = (u8*)area(values::kPoolBytes);
  g.vector_table = (i64*)area(values::kVectorTableBytes);
  g.item_arena = (i64*)area(values::kItemArenaBytes);
  g.region_numbers = (i64*)area(values::kRegionNumbersBytes);
  g.region_table = (i64*)area(values::kRegionTableBytes);
  scratch::state.text = (u8*)area(scratch::kTextBytes);
  scratch::state.bytes = (u8*)area(scratch::kByteBytes);
}

// Empties every arena (what a scope release to the start would do).
void bench_reset() {
  zevo::values::State& g = zevo::values::state;
  g.pair_count = g.pool_used = g.vector_count = g.items_used = g.region_count = 0;
}
