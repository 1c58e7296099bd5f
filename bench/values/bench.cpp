// Value-model benchmarks: the conj paths and in-place concatenation are
// amortised constant time; a chain of conj is compared with
// std::vector<int64_t>::push_back in the same run; str-eq and str-index-of
// are reported in bytes per second.
#include "runtime/values/strings.h"
#include "runtime/values/values.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

void bench_setup();
void bench_reset();

using namespace zevo;

namespace {

// A pool string of n bytes of 'a' (optionally a different last byte).
i64 pool_string(i64 n, char last) {
  std::vector<u8> b(n, 'a');
  if (n > 0) b[n - 1] = (u8)last;
  return str::mark_accepted(str::intern(b.data(), n));
}

void BM_PushBack(benchmark::State& st) {
  const int64_t n = st.range(0);
  for (auto _ : st) {
    std::vector<int64_t> v;
    for (int64_t i = 0; i < n; i++) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
}

// Appends to the newest vector with nothing in between: the tail path.
void BM_ConjTail(benchmark::State& st) {
  const int64_t n = st.range(0);
  for (auto _ : st) {
    bench_reset();
    i64 v = zevo_vec_new(nullptr);
    for (int64_t i = 0; i < n; i++) v = zevo_conj(nullptr, v, i);
    benchmark::DoNotOptimize(v);
  }
  st.SetItemsProcessed(st.iterations() * n);
}

// Another vector grows between the appends, so v never ends at the fill
// count: after a copy, appends go into the region (and copies double it).
void BM_ConjRegion(benchmark::State& st) {
  const int64_t n = st.range(0);
  for (auto _ : st) {
    bench_reset();
    i64 v = zevo_conj(nullptr, zevo_vec_new(nullptr), 0);
    i64 other = zevo_conj(nullptr, zevo_vec_new(nullptr), 0);
    for (int64_t i = 1; i < n; i++) {
      v = zevo_conj(nullptr, v, i);
      if ((i & 1023) == 0) other = zevo_conj(nullptr, other, i);  // keep the tail taken
    }
    benchmark::DoNotOptimize(v);
  }
  st.SetItemsProcessed(st.iterations() * n);
}

// Appending 16 bytes to the newest pool string: only the new bytes move.
void BM_StrConcatInPlace(benchmark::State& st) {
  const int64_t n = st.range(0);
  for (auto _ : st) {
    bench_reset();
    i64 piece = pool_string(16, 'b');
    i64 s = pool_string(1, 'a');
    for (int64_t i = 0; i < n; i++) s = zevo_str_concat(nullptr, s, piece);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(st.iterations() * n * 16);
}

void BM_StrEq(benchmark::State& st) {
  const int64_t n = st.range(0);
  bench_reset();
  i64 a = pool_string(n, 'z'), b = pool_string(n, 'z');
  for (auto _ : st) benchmark::DoNotOptimize(zevo_str_eq(nullptr, a, b));
  st.SetBytesProcessed(st.iterations() * n);
}

void BM_StrIndexOf(benchmark::State& st) {
  const int64_t n = st.range(0);
  bench_reset();
  i64 hay = pool_string(n, 'z');
  i64 needle = pool_string(8, 'z');  // "aaaaaaaz": found only at the end
  for (auto _ : st) benchmark::DoNotOptimize(zevo_str_index_of(nullptr, hay, needle));
  st.SetBytesProcessed(st.iterations() * n);
}

void BM_Memcmp(benchmark::State& st) {  // reference: the C library
  const int64_t n = st.range(0);
  std::vector<char> a(n, 'a'), b(n, 'a');
  for (auto _ : st) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), n));
  st.SetBytesProcessed(st.iterations() * n);
}

}  // namespace

BENCHMARK(BM_PushBack)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConjTail)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConjRegion)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrConcatInPlace)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrEq)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_StrIndexOf)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Memcmp)->Arg(1 << 20);

int main(int argc, char** argv) {
  bench_setup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
