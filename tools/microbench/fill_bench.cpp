// Filling an empty array index by index: autovec extends itself along the size series and moves
// its block with realloc; push_back copies its elements on every growth; a presized vector is
// the limit (one allocation, no growth).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <autovec/autovec.h>

namespace {

void fill_autovec(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    autovec<int> a;
    for (std::uint32_t i = 0; i < n; ++i) a[i] = static_cast<int>(i);
    benchmark::DoNotOptimize(a.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void fill_push_back(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<int> v;
    for (std::uint32_t i = 0; i < n; ++i) v.push_back(static_cast<int>(i));
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void fill_presized(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<int> v(n);
    for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// 10^3 to 10^7 elements, one size a decade.
BENCHMARK(fill_autovec)->RangeMultiplier(10)->Range(1000, 10000000);
BENCHMARK(fill_push_back)->RangeMultiplier(10)->Range(1000, 10000000);
BENCHMARK(fill_presized)->RangeMultiplier(10)->Range(1000, 10000000);
