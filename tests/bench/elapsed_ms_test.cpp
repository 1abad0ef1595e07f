// elapsed_ms counts whole milliseconds of a monotonic clock, and subtracts its argument in 32-bit
// two's complement, wrapping instead of overflowing.

#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "elapsed_ms.h"

namespace {

// Two readings around a known sleep, bracketed by std::chrono readings. Whatever the machine's
// load, the tick count lies between the sleep and the bracketed time, give or take the floor of
// each reading and a clock of another source; a clock counting microseconds (1000 times more)
// or seconds (1000 times fewer) falls far outside.
TEST(ElapsedMs, CountsMilliseconds) {
  using std::chrono::milliseconds;
  constexpr std::int32_t sleep_ms = 200;
  constexpr std::int32_t slack_ms = 2;
  const auto outer_start = std::chrono::steady_clock::now();
  const std::int32_t t0 = elapsed_ms(0);
  std::this_thread::sleep_for(milliseconds(sleep_ms));
  const std::int32_t ticks = elapsed_ms(t0);
  const auto outer = std::chrono::steady_clock::now() - outer_start;
  const auto outer_ms = std::chrono::duration_cast<milliseconds>(outer).count();
  EXPECT_GE(ticks, sleep_ms - slack_ms);
  EXPECT_LE(ticks, outer_ms + slack_ms);
}

TEST(ElapsedMs, SubtractsTheStartWithWrapAround) {
  const std::int32_t starts[] = {INT32_MIN, -1, 1, INT32_MAX};
  for (const auto start : starts) {
    SCOPED_TRACE(start);
    const std::int32_t before = elapsed_ms(0);
    const std::int32_t shifted = elapsed_ms(start);
    const std::int32_t after = elapsed_ms(0);
    ASSERT_GE(before, 0);  // the clock started before main and only moves forward
    ASSERT_LE(before, after);
    // shifted + start lies between the two plain readings, modulo 2^32.
    const std::uint32_t unshifted =
        static_cast<std::uint32_t>(shifted) + static_cast<std::uint32_t>(start);
    EXPECT_LE(static_cast<std::uint32_t>(before), unshifted);
    EXPECT_LE(unshifted, static_cast<std::uint32_t>(after));
  }
}

// ms_of floors a nanosecond reading to whole milliseconds and subtracts the start in 32 bits.
TEST(ElapsedMs, FloorsNanosecondReadings) {
  struct floor_case {
    std::int64_t ns;
    std::int32_t start, ms;
  };
  constexpr std::int64_t wrap_ms = std::int64_t{1} << 32;  // the 32-bit tick wraps here
  const floor_case cases[] = {
      {0, 0, 0},
      {999999, 0, 0},
      {1000000, 0, 1},
      {1999999, 1, 0},
      {wrap_ms * 1000000, 0, 0},
      {(wrap_ms + 5) * 1000000 + 3, 0, 5},
      {7000000, INT32_MIN, INT32_MIN + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(ms_of(c.ns, c.start), c.ms);
  }
  // elapsed_ms reads the clock that elapsed_ns reads.
  const std::int64_t before = elapsed_ns();
  const std::int32_t ms = elapsed_ms(0);
  const std::int64_t after = elapsed_ns();
  EXPECT_GE(ms, ms_of(before, 0));
  EXPECT_LE(ms, ms_of(after, 0));
}

}  // namespace
