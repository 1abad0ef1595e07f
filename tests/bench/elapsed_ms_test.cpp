// elapsed_ms subtracts its argument in 32-bit two's complement, wrapping instead of overflowing.

#include <cstdint>

#include <gtest/gtest.h>

#include "elapsed_ms.h"

namespace {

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
    const std::uint32_t unshifted = static_cast<std::uint32_t>(shifted) + static_cast<std::uint32_t>(start);
    EXPECT_LE(static_cast<std::uint32_t>(before), unshifted);
    EXPECT_LE(unshifted, static_cast<std::uint32_t>(after));
  }
}

}  // namespace
