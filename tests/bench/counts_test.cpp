// The work a run does and the cost it reports, for the dimensions that matter: small, the last
// that repeats (464), the first single pass (465), the static sizes, one that wraps, and none.

#include <cstdint>

#include <gtest/gtest.h>

#include "counts.h"

namespace {

struct count_case {
  std::int32_t dim;
  std::int32_t passes;
  std::uint32_t ops;
  std::uint32_t bytes;
};

TEST(Counts, PassesOpsAndBytes) {
  const count_case cases[] = {
      {1, 100000000, 100000000u, 12u},
      {2, 12500000, 100000000u, 48u},
      {3, 3703703, 99999981u, 108u},
      {100, 100, 100000000u, 120000u},
      {200, 12, 96000000u, 480000u},
      {464, 1, 99897344u, 2583552u},
      {465, 1, 100544625u, 2594700u},
      {500, 1, 125000000u, 3000000u},
      {512, 1, 134217728u, 3145728u},
      {2000, 1, 3705032704u, 48000000u},
      {0, 1, 0u, 0u},
      {-1, 1, 4294967295u, 12u},
      {-5, 1, 4294967171u, 300u},
      {INT32_MIN, 1, 0u, 0u},
      {INT32_MAX, 1, 2147483647u, 12u},
      {65536, 1, 0u, 0u},  // dim^3 and the byte count both wrap to zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dim);
    EXPECT_EQ(pass_count(c.dim, 100000000), c.passes);
    EXPECT_EQ(op_count(c.dim, c.passes), c.ops);
    EXPECT_EQ(matrix_bytes(c.dim), c.bytes);
  }
}

struct ns_case {
  std::uint32_t ops;
  std::uint32_t ms;
  std::uint32_t ns;
};

TEST(Counts, NanosecondsPerOpRoundHalfUp) {
  const ns_case cases[] = {
      {100000000u, 1234u, 12u},
      {100000000u, 1249u, 12u},
      {100000000u, 1250u, 13u},
      {100000000u, 0u, 0u},
      {0u, 500u, 0u},  // fewer than 1000 ops: no cost is reported
      {999u, 500u, 0u},
      {1000u, 7u, 7000u},
      {1999u, 1u, 1000u},  // kops truncates to 1
      {125000000u, 1u, 0u},
      {134217728u, 67u, 0u},          // 0.4992 rounds down
      {134217728u, 68u, 1u},          // 0.5066 rounds up
      {4294967295u, 4294967u, 0u},    // the rounding term carries the sum past 2^32
      {100000000u, 5000000u, 7050u},  // ms * 1000 wraps modulo 2^32 before the division
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ops " << c.ops << ", ms " << c.ms);
    EXPECT_EQ(ns_per_op(c.ops, c.ms), c.ns);
  }
}

}  // namespace
