// The machine's own limits for this build: how many 32-bit multiply-adds per nanosecond the scalar
// unit and the widest vector unit the build allows can do, with everything in registers.
//
// Output, one item a line:
//   scalar_madds_per_ns <float>
//   vector_madds_per_ns <float>
//   vector_isa <word>          avx512, avx2, sse4.1, sse2, or none (then the vector figure is the
//                              scalar one: the build has no vector unit)
//
// Each chain is s = s * x + x, so no multiply can be hoisted or folded; an empty asm statement per
// step takes every chain's value as an opaque register (a general one for the scalar chains, a
// vector one for the vector chains), so the compiler can neither merge steps nor vectorise the
// scalar loop. Enough independent chains run side by side to cover the multiplier's latency, and
// few enough to stay in 32-bit x86's registers. The best of several timed runs is printed.

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

// Runs steps(n) with n doubling until one run takes 50 ms, then keeps the best of five runs of
// that size; returns multiply-adds per ns for madds_per_step per step.
template <class Steps>
double best_rate(Steps steps, double madds_per_step) {
  std::uint32_t n = 1 << 16;
  for (;;) {
    const auto t0 = clock_type::now();
    steps(n);
    const double ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
    if (ns > 50e6 || n >= (1u << 31)) break;
    n *= 2;
  }
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = clock_type::now();
    steps(n);
    const double ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
    const double rate = madds_per_step * n / ns;
    if (rate > best) best = rate;
  }
  return best;
}

// Keeps the result alive without letting the compiler see what it is used for.
volatile std::uint32_t sink;
volatile std::uint32_t seed = 3;

// Four chains: with x and the counter, six general registers.
void scalar_steps(std::uint32_t n) {
  const std::uint32_t x = seed;
  std::uint32_t s0 = x, s1 = x + 1, s2 = x + 2, s3 = x + 3;
  for (std::uint32_t i = 0; i < n; ++i) {
    s0 = s0 * x + x;
    s1 = s1 * x + x;
    s2 = s2 * x + x;
    s3 = s3 * x + x;
    __asm__("" : "+r"(s0), "+r"(s1), "+r"(s2), "+r"(s3));
  }
  sink = s0 ^ s1 ^ s2 ^ s3;
}
constexpr double scalar_madds = 4;

#if defined(__AVX512F__)
#define VECTOR_BYTES 64
#define VECTOR_ISA "avx512"
#define VECTOR_REG "+v"
#elif defined(__AVX2__)
#define VECTOR_BYTES 32
#define VECTOR_ISA "avx2"
#define VECTOR_REG "+x"
#elif defined(__SSE4_1__)
#define VECTOR_BYTES 16
#define VECTOR_ISA "sse4.1"
#define VECTOR_REG "+x"
#elif defined(__SSE2__)
// No single 32-bit lane multiply before SSE4.1: the compiler builds it from 64-bit ones.
#define VECTOR_BYTES 16
#define VECTOR_ISA "sse2"
#define VECTOR_REG "+x"
#endif

#ifdef VECTOR_BYTES
using lanes = std::uint32_t __attribute__((vector_size(VECTOR_BYTES)));

// Six chains: with x, seven of the eight vector registers of 32-bit x86.
void vector_steps(std::uint32_t n) {
  lanes x;
  for (unsigned t = 0; t < sizeof(lanes) / 4; ++t) x[t] = seed + t;
  lanes s0 = x, s1 = x + 1, s2 = x + 2, s3 = x + 3, s4 = x + 4, s5 = x + 5;
  for (std::uint32_t i = 0; i < n; ++i) {
    s0 = s0 * x + x;
    s1 = s1 * x + x;
    s2 = s2 * x + x;
    s3 = s3 * x + x;
    s4 = s4 * x + x;
    s5 = s5 * x + x;
    __asm__(""
            : VECTOR_REG(s0), VECTOR_REG(s1), VECTOR_REG(s2), VECTOR_REG(s3), VECTOR_REG(s4),
              VECTOR_REG(s5));
  }
  const lanes all = s0 ^ s1 ^ s2 ^ s3 ^ s4 ^ s5;
  std::uint32_t folded = 0;
  for (unsigned t = 0; t < sizeof(lanes) / 4; ++t) folded ^= all[t];
  sink = folded;
}
constexpr double vector_madds = 6.0 * VECTOR_BYTES / 4;
#endif

}  // namespace

int main() {
  const double scalar = best_rate(scalar_steps, scalar_madds);
#ifdef VECTOR_BYTES
  const double vector = best_rate(vector_steps, vector_madds);
  const char* isa = VECTOR_ISA;
#else
  const double vector = scalar;
  const char* isa = "none";
#endif
  std::printf("scalar_madds_per_ns %.3f\nvector_madds_per_ns %.3f\nvector_isa %s\n", scalar, vector,
              isa);
  return 0;
}
