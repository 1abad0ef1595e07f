/*
 * Checks the block store against the counting heap: how a request is rounded, when the heap is
 * called, which bytes are zeroed and what a failure leaves behind. The tests pass a block through
 * reallocblock, which updates the caller's pointer in place, and compare the spy counters,
 * block_low and block_high. A failure is planted through spy::failures or a size above the limit,
 * and the handler slots then decide whether the call returns false, throws, retries or aborts. The
 * fixture resets counters and slots, but a block still held has to be released by the test.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <autovec/blockstore.h>
#include "heap_spy.h"
#include "store_fixture.h"

namespace {

// Integers let a byte offset be added to a void pointer and let unrelated blocks be ordered.
std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Roundsize, EdgesOfTheSeries) {
  struct Case {
    std::uint32_t bytes, size;
  };
  // The last two rows lie beyond the greatest term. The result there, 0x7fffffff, is less than the
  // bytes asked for, so a caller must not take it as a size that holds the request.
  const Case cases[] = {
      {0, 104},
      {1, 104},
      {104, 104},
      {105, 216},
      {216, 216},
      {217, 328},
      {1000, 1000},
      {1001, 2008},
      {1607077576, 1607077576},
      {1607077577, 3214155160u},
      {0x7fffffff, 3214155160u},
      {3214155160u, 3214155160u},
      {3214155161u, 0x7fffffff},
      {0xffffffffu, 0x7fffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(roundsize(c.bytes), c.size);
  }
}

// The 32 sizes are 112 * 3^m - 8 and 224 * 3^m - 8; each is its own rounding and one byte more
// rounds to the next.
TEST(Roundsize, EveryTermAndTheByteAfterIt) {
  std::vector<std::uint32_t> terms;
  // p runs through 3^m in 64 bits. The greatest term, 224 * 3^15 - 8, fits an unsigned 32-bit
  // integer but not a signed one.
  for (std::uint64_t m = 0, p = 1; m < 16; ++m, p *= 3) {
    terms.push_back(static_cast<std::uint32_t>(112 * p - 8));
    terms.push_back(static_cast<std::uint32_t>(224 * p - 8));
  }
  ASSERT_EQ(terms.back(), 3214155160u);
  for (std::size_t k = 0; k < terms.size(); ++k) {
    SCOPED_TRACE(terms[k]);
    EXPECT_EQ(terms[k] % 8, 0u);
    EXPECT_EQ(roundsize(terms[k]), terms[k]);
    EXPECT_EQ(roundsize(terms[k] + 1), k + 1 < terms.size() ? terms[k + 1] : 0x7fffffffu);
  }
}

using Reallocblock = StoreTest;

TEST_F(Reallocblock, SizeZeroReleasesAndKeepsStatistics) {
  void* block = nullptr;
  EXPECT_TRUE(reallocblock(block, 0, 0, 0));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(spy::reallocs + spy::frees, 0);

  ASSERT_TRUE(reallocblock(block, 104, 0, 104));
  char* const low = block_low;
  char* const high = block_high;
  // The call nulls block through its reference, so the address is kept to compare with the spy's
  // list.
  void* const held = block;
  EXPECT_TRUE(reallocblock(block, 0, 0, 0));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(spy::frees, 1);
  EXPECT_EQ(spy::freed[0], held);
  EXPECT_EQ(block_low, low);
  EXPECT_EQ(block_high, high);
}

TEST_F(Reallocblock, ZeroFillsExactlyTheNewlyUsedBytes) {
  void* block = nullptr;
  ASSERT_TRUE(reallocblock(block, 104, 0, 104));
  std::memset(block, 0xaa, 104);

  // 8 and 32 are the bytes in use before and after: 8 to 31 become 0, while 0 to 7 and 32 to 103
  // keep their 0xaa from the old block.
  ASSERT_TRUE(reallocblock(block, 216, 8, 32));
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int k = 0; k < 104; ++k) {  // bytes past 104 are the heap's
    SCOPED_TRACE(k);
    EXPECT_EQ(bytes[k], k >= 8 && k < 32 ? 0 : 0xaa);
  }

  std::memset(block, 0xaa, 216);
  ASSERT_TRUE(reallocblock(block, 216, 32, 8));  // shrinking use clears nothing
  bytes = static_cast<const unsigned char*>(block);
  for (int k = 0; k < 216; ++k) EXPECT_EQ(bytes[k], 0xaa) << k;
  reallocblock(block, 0, 0, 0);
}

TEST_F(Reallocblock, StatisticsOnlyWiden) {
  // Null statistics count as not yet set; otherwise block_low would stay null, below every block.
  block_low = block_high = nullptr;
  void* block = nullptr;
  ASSERT_TRUE(reallocblock(block, 104, 0, 104));
  EXPECT_EQ(block_low, block);
  EXPECT_EQ(addr(block_high), addr(block) + 104);

  // A block wholly above everything before raises only block_high ...
  char* const floor = reinterpret_cast<char*>(std::uintptr_t{1});
  // Address 1 is planted rather than null, because a null block_low would be replaced by the
  // block's address.
  block_low = block_high = floor;
  ASSERT_TRUE(reallocblock(block, 216, 104, 216));
  EXPECT_EQ(block_low, floor);
  EXPECT_EQ(addr(block_high), addr(block) + 216);

  // ... one wholly below lowers only block_low.
  char* const ceiling = reinterpret_cast<char*>(~std::uintptr_t{0});
  block_low = block_high = ceiling;
  ASSERT_TRUE(reallocblock(block, 328, 216, 328));
  EXPECT_EQ(block_low, block);
  EXPECT_EQ(block_high, ceiling);
  reallocblock(block, 0, 0, 0);
}

TEST_F(Reallocblock, LimitOfTheLargestBlock) {
  alloc_handler = counting<0>::handler;
  void* block = nullptr;
  // This size reaches the heap, where the spy refuses it. One byte more fails before the heap, so
  // reallocs stays at 1 while alloc_handler has run twice.
  EXPECT_FALSE(reallocblock(block, 0x7fffffef, 0, 8));
  EXPECT_EQ(spy::reallocs, 1);
  EXPECT_EQ(spy::last_size, 0x7fffffefu);

  EXPECT_FALSE(reallocblock(block, 0x7ffffff0, 0, 8));
  EXPECT_EQ(spy::reallocs, 1);
  EXPECT_EQ(counting<0>::calls, 2);
  EXPECT_EQ(block, nullptr);
}

TEST_F(Reallocblock, ReturningAllocHandlerLeavesBlockAndStatistics) {
  void* block = nullptr;
  ASSERT_TRUE(reallocblock(block, 104, 0, 104));
  std::memset(block, 7, 104);
  void* const held = block;
  char* const low = block_low;
  char* const high = block_high;

  alloc_handler = counting<0>::handler;
  // A failed realloc leaves the old block valid, so the caller still owns it, contents included.
  spy::failures = 1;
  EXPECT_FALSE(reallocblock(block, 216, 104, 216));
  EXPECT_EQ(counting<0>::calls, 1);
  EXPECT_EQ(block, held);
  EXPECT_EQ(static_cast<unsigned char*>(block)[103], 7);
  EXPECT_EQ(block_low, low);
  EXPECT_EQ(block_high, high);
  reallocblock(block, 0, 0, 0);
}

[[noreturn]] void throwing_handler() { throw std::bad_alloc(); }

TEST_F(Reallocblock, ExceptionFromHandlerPassesThrough) {
  void* block = nullptr;
  ASSERT_TRUE(reallocblock(block, 104, 0, 104));
  void* const held = block;
  alloc_handler = throwing_handler;
  spy::failures = 1;
  EXPECT_THROW(reallocblock(block, 216, 104, 216), std::bad_alloc);
  EXPECT_EQ(block, held);
  reallocblock(block, 0, 0, 0);
}

TEST_F(Reallocblock, NewHandlerIsCalledBeforeEachRetry) {
  alloc_handler = nullptr;
  std::set_new_handler(counting<1>::handler);
  // Three refusals give three handler calls, and the fourth request succeeds.
  spy::failures = 3;
  void* block = nullptr;
  EXPECT_TRUE(reallocblock(block, 104, 0, 104));
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(counting<1>::calls, 3);
  EXPECT_EQ(spy::reallocs, 4);
  EXPECT_EQ(std::get_new_handler(), counting<1>::handler);
  reallocblock(block, 0, 0, 0);
}

using ReallocblockDeathTest = StoreTest;

// EXPECT_EXIT runs its statement in a child process, so slots and failures set there do not reach
// the parent. The second statement needs no planted failure, as its size is above the limit.
TEST_F(ReallocblockDeathTest, FailureAborts) {
  void* block = nullptr;
  // The default slot is std::abort.
  EXPECT_EXIT(
      {
        spy::failures = 1;
        reallocblock(block, 104, 0, 104);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // No alloc_handler and no new-handler.
  EXPECT_EXIT(
      {
        alloc_handler = nullptr;
        std::set_new_handler(nullptr);
        reallocblock(block, 0x7ffffff0, 0, 8);
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

using Allocblock = StoreTest;

TEST_F(Allocblock, ZeroedBlocksAndNulls) {
  EXPECT_EQ(allocblock(0), nullptr);
  freeblock(nullptr);
  EXPECT_EQ(spy::reallocs + spy::frees, 0);

  void* block = allocblock(50);
  ASSERT_NE(block, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(bytes[k], 0) << k;
  // Bounds rather than equality: blocks obtained earlier in the process may already have widened
  // the statistics.
  EXPECT_LE(addr(block_low), addr(block));
  EXPECT_GE(addr(block_high), addr(block) + 50);
  freeblock(block);
  EXPECT_EQ(spy::frees, 1);

  alloc_handler = counting<0>::handler;
  spy::failures = 1;
  EXPECT_EQ(allocblock(50), nullptr);
  EXPECT_EQ(counting<0>::calls, 1);
}

}  // namespace
