// A read loop over 100000 ints: the auto-extending index operator (one length test per read) and
// the array's data pointer (none) against vector's operator[] (none) and .at() (a test that
// throws).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <autovec/autovec.h>

namespace {

// Each pass reads this many ints, and the items-processed figures use it too, so reported rates
// are per element, not per pass.
constexpr std::uint32_t count = 100000;

void read_autovec(benchmark::State& state) {
  autovec<int> a;
  // Filled before timing starts, so growth is not measured; the timed reads stay below count and
  // extend nothing.
  for (std::uint32_t i = 0; i < count; ++i) a[i] = static_cast<int>(i);
  std::uint32_t n = count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);  // the bound is not a compile-time constant
    // Unsigned because the total overflows 32 bits: 0 + 1 + ... + 99999 is 4999950000, which wraps
    // to 704982704.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(a[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void read_vector_index(benchmark::State& state) {
  std::vector<int> v(count);
  for (std::uint32_t i = 0; i < count; ++i) v[i] = static_cast<int>(i);
  std::uint32_t n = count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(v[i]);
    // Using the sum keeps the compiler from deleting the loop as dead code.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void read_vector_at(benchmark::State& state) {
  std::vector<int> v(count);
  for (std::uint32_t i = 0; i < count; ++i) v[i] = static_cast<int>(i);
  std::uint32_t n = count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    std::uint32_t sum = 0;
    // With n opaque, i < n does not prove i is below v.size(), so the range test stays in the
    // loop; it never throws here.
    for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(v.at(i));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void read_autovec_data(benchmark::State& state) {
  autovec<int> a;
  for (std::uint32_t i = 0; i < count; ++i) a[i] = static_cast<int>(i);
  // Taken only after the fill, since growth can move the block and leave an earlier pointer
  // dangling.
  const int* p = a.data;
  std::uint32_t n = count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(p);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(p[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(read_autovec);
BENCHMARK(read_autovec_data);
BENCHMARK(read_vector_index);
BENCHMARK(read_vector_at);
