// Hosted stand-ins for what the value code needs from the rest of the
// runtime: the global slots with their arenas, and traps (which abort here).
#include <sys/mman.h>

#include <cstdlib>

#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"

extern "C" zevo::RuntimeData zevo_data = {};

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
  Globals& g = G();
  g.pair_table = (i64*)area(256 * kMiB);
  g.validated_flags = (u8*)area(16 * kMiB);
  g.string_pool = (u8*)area(256 * kMiB);
  g.vector_table = (i64*)area(64 * kMiB);
  g.item_arena = (i64*)area(2048 * kMiB);
  g.text_scratch = (u8*)area(16 * kKiB);
  g.byte_scratch = (u8*)area(kByteScratchCapacity);
  g.region_numbers = (i64*)area(32 * kMiB);
  g.region_table = (i64*)area(64 * kMiB);
  T().ready = 11;
}

// Empties every arena (what a scope release to the start would do).
void bench_reset() {
  zevo::Globals& g = zevo::G();
  g.pair_count = g.pool_used = g.vector_count = g.items_used = g.region_count = 0;
}
