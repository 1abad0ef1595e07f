#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <autovec/autovec.h>
#include "heap_spy.h"
#include "store_fixture.h"

namespace {

using row = autovec<int>;
using matrix = autovec<autovec<int>>;

bool all_zero(const void* p, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t k = 0; k < n; ++k)
    if (bytes[k] != 0) return false;
  return true;
}

// Records its construction and, at destruction, its id and the length its array had then.
struct recorder {
  static inline const autovec<recorder>* owner = nullptr;
  static inline int made = 0;
  static inline std::vector<std::pair<int, std::uint32_t>> gone;
  int id = -1;
  recorder() { ++made; }
  ~recorder() { gone.emplace_back(id, owner ? owner->len : 0); }
};

}  // namespace

// recorder holds no address of itself, so its bytes may move.
template <>
struct relocatable<recorder> : std::true_type {};

static_assert(relocatable<int>::value && relocatable<row>::value && relocatable<matrix>::value);
static_assert(relocatable<autovec<std::string>>::value && !relocatable<std::string>::value);
static_assert(sizeof(null_object) == sizeof(row));

namespace {

using ArrayCore = StoreTest;

TEST_F(ArrayCore, EmptyArraysPointAtTheirStubAndCostNothing) {
  char* const low = block_low;
  char* const high = block_high;
  {
    row r;
    matrix m;
    EXPECT_EQ(r.data, row::stub());
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(m.data, matrix::stub());
    EXPECT_EQ(m.len, 0u);
  }
  EXPECT_EQ(spy::reallocs + spy::frees, 0);
  EXPECT_EQ(block_low, low);
  EXPECT_EQ(block_high, high);
  EXPECT_EQ(*row::stub(), 0);
  // The stub of rows is a zero-filled array object: null data, length 0.
  EXPECT_TRUE(all_zero(matrix::stub(), sizeof(row)));
  EXPECT_EQ(matrix::stub()->data, nullptr);
}

TEST_F(ArrayCore, SizedConstruction) {
  {
    row r(0);
    EXPECT_EQ(spy::last_size, 104u);
    EXPECT_NE(r.data, row::stub());
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.data[0], 0);
  }
  {
    row r(10);
    EXPECT_EQ(spy::last_size, 104u);
    EXPECT_EQ(r.len, 10u);
    EXPECT_TRUE(all_zero(r.data, 11 * sizeof(int)));
  }
  {
    matrix m(3);
    EXPECT_EQ(spy::last_size, 104u);
    EXPECT_EQ(m.len, 3u);
    for (std::uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(m.data[k].data, row::stub()) << k;
      EXPECT_EQ(m.data[k].len, 0u) << k;
    }
    EXPECT_TRUE(all_zero(&m.data[3], sizeof(row)));
  }
  EXPECT_EQ(spy::reallocs, 3);
  EXPECT_EQ(spy::frees, 3);
}

TEST_F(ArrayCore, ShrinkingDestroysFromTheTopAndClearsTheNewEnd) {
  matrix m(5);
  for (std::uint32_t k = 0; k < 5; ++k) m.data[k].setlength(k);
  void* const expected[] = {m.data[4].data, m.data[3].data, m.data[2].data};
  spy::reset();
  m.reallocate(104, 2);
  EXPECT_EQ(m.len, 2u);
  ASSERT_EQ(spy::frees, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(spy::freed[k], expected[k]) << k;
  EXPECT_TRUE(all_zero(&m.data[2], sizeof(row)));
}

TEST_F(ArrayCore, GrowingKeepsElementsAndZeroesTheNewOnes) {
  for (std::uint32_t bytes : {104u, 9064u}) {  // in place, and most likely moved
    SCOPED_TRACE(bytes);
    row r;
    r.setlength(3);
    for (int k = 0; k < 3; ++k) r.data[k] = k + 1;
    r.reallocate(bytes, 7);
    ASSERT_EQ(r.len, 7u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.data[k], k + 1);
    for (int k = 3; k <= 7; ++k) EXPECT_EQ(r.data[k], 0) << k;
  }
}

TEST_F(ArrayCore, ReleaseFreesRowsFromTheTopThenTheOuterBlock) {
  matrix m;
  m.setlength(4);
  m.data[0].setlength(1);
  m.data[2].setlength(1);
  m.data[3].setlength(1);
  void* const expected[] = {m.data[3].data, m.data[2].data, m.data[0].data, m.data};
  spy::reset();
  m.reallocate(0, 0);
  ASSERT_EQ(spy::frees, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(spy::freed[k], expected[k]) << k;
  EXPECT_EQ(m.data, matrix::stub());
  EXPECT_EQ(m.len, 0u);
  m.reallocate(0, 0);
  EXPECT_EQ(spy::frees + spy::reallocs, 4);
}

TEST_F(ArrayCore, ZeroFilledObjectIsAnEmptyArray) {
  alignas(row) unsigned char raw[sizeof(row)] = {};
  auto* r = reinterpret_cast<row*>(raw);
  r->setlength(5);
  EXPECT_EQ(r->len, 5u);
  EXPECT_TRUE(all_zero(r->data, 6 * sizeof(int)));
  r->reallocate(0, 0);
  EXPECT_EQ(r->data, row::stub());

  std::memset(raw, 0, sizeof raw);
  spy::reset();
  r->reallocate(0, 0);
  EXPECT_EQ(r->data, row::stub());
  EXPECT_EQ(r->len, 0u);
  std::memset(raw, 0, sizeof raw);
  r->~row();
  EXPECT_EQ(spy::reallocs + spy::frees, 0);
}

TEST_F(ArrayCore, SwapExchangesBothFields) {
  row a(3);
  row b;
  int* const da = a.data;
  a.swap(b);
  EXPECT_EQ(b.data, da);
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(a.data, row::stub());
  EXPECT_EQ(a.len, 0u);
  b.swap(b);
  EXPECT_EQ(b.data, da);
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(spy::reallocs, 1);
}

int heap_calls_seen = -1;
void note_heap_calls() { heap_calls_seen = spy::reallocs + spy::frees; }

TEST_F(ArrayCore, ReallocatingNullObjectAsksNullHandlerFirst) {
  ASSERT_TRUE(all_zero(null_object, sizeof null_object));
  null_handler = note_heap_calls;
  row& nothing = row::null();
  nothing.setlength(2);
  EXPECT_EQ(heap_calls_seen, 0);
  // The handler returned: the null object now holds storage of its own.
  EXPECT_EQ(nothing.len, 2u);
  EXPECT_EQ(spy::reallocs, 1);
  null_handler = std::abort;
  nothing.reallocate(0, 0);
  EXPECT_EQ(nothing.data, row::stub());
  std::memset(null_object, 0, sizeof null_object);
}

TEST_F(ArrayCore, FailedGrowthLeavesTheArrayAsItWas) {
  alloc_handler = counting<0>::handler;
  row r(20);
  r.data[19] = 42;
  int* const held = r.data;
  r.reallocate(0x7ffffff0, 30);  // above the largest block: refused without the heap
  spy::failures = 1;
  r.reallocate(216, 53);  // the heap refuses
  EXPECT_EQ(counting<0>::calls, 2);
  EXPECT_EQ(r.data, held);
  EXPECT_EQ(r.len, 20u);
  EXPECT_EQ(r.data[19], 42);
  EXPECT_EQ(r.data[20], 0);

  // Shrinking has destroyed the surplus before the store failed; the old block stays.
  spy::failures = 1;
  r.reallocate(104, 5);
  EXPECT_EQ(r.data, held);
  EXPECT_EQ(r.len, 5u);

  // A failed sized construction gives an empty array.
  spy::failures = 1;
  row none(10);
  EXPECT_EQ(none.data, row::stub());
  EXPECT_EQ(none.len, 0u);
  EXPECT_EQ(counting<0>::calls, 4);
}

TEST_F(ArrayCore, FailedShrinkStillEndsInAZeroElement) {
  // The surplus is gone and len is n, in the block the array had; data[n] must read as zero
  // again, for a row (an old value) and for an array of arrays (an old row with its own block).
  alloc_handler = counting<0>::handler;
  row r(5);
  for (int k = 0; k < 5; ++k) r.data[k] = k + 1;
  int* const held = r.data;
  spy::failures = 1;
  r.reallocate(104, 2);
  EXPECT_EQ(counting<0>::calls, 1);
  EXPECT_EQ(r.data, held);
  EXPECT_EQ(r.len, 2u);
  EXPECT_EQ(r.data[0], 1);
  EXPECT_EQ(r.data[1], 2);
  EXPECT_EQ(r.data[2], 0);

  matrix m(4);
  for (std::uint32_t k = 0; k < 4; ++k) m.data[k].setlength(k + 1);
  int* const kept = m.data[1].data;
  void* const released = m.data[2].data;
  spy::reset();
  spy::failures = 1;
  m.reallocate(104, 2);
  EXPECT_EQ(counting<0>::calls, 2);
  EXPECT_EQ(m.len, 2u);
  EXPECT_EQ(m.data[1].data, kept);
  ASSERT_EQ(spy::frees, 2);  // rows 3 and 2, and not the outer block
  EXPECT_EQ(spy::freed[1], released);
  EXPECT_TRUE(all_zero(&m.data[2], sizeof(row)));
}

TEST_F(ArrayCore, ElementsAreMadeAndDestroyedInPlaceFromTheTopDown) {
  recorder::made = 0;
  recorder::gone.clear();
  {
    autovec<recorder> r;
    recorder::owner = &r;
    r.setlength(5);
    EXPECT_EQ(recorder::made, 5);
    for (std::uint32_t k = 0; k < 5; ++k) r[k].id = static_cast<int>(k);
    r.setlength(2);
    using gone_t = std::vector<std::pair<int, std::uint32_t>>;
    // Each element is already outside len while it is destroyed.
    EXPECT_EQ(recorder::gone, (gone_t{{4, 4}, {3, 3}, {2, 2}}));
    r.setlength(300);  // the survivors move with the block
    EXPECT_EQ(recorder::made, 5 + 298);
    EXPECT_EQ(r[0].id, 0);
    EXPECT_EQ(r[1].id, 1);
    r.setlength(2);
    recorder::gone.clear();
  }
  EXPECT_EQ(recorder::gone, (std::vector<std::pair<int, std::uint32_t>>{{1, 1}, {0, 0}}));
  recorder::owner = nullptr;
}

using ContractDeathTest = StoreTest;

// Where assertions are on (the sanitizer build), a caller that breaks a stated precondition is
// stopped before the block store writes past a block.
TEST_F(ContractDeathTest, BrokenPreconditionsAreCaught) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  EXPECT_DEATH(
      {
        row r;
        r.reallocate(16, 4);  // 5 ints need 20 bytes
      },
      "bytes must hold n \\+ 1 elements");
  EXPECT_DEATH(
      {
        void* block = nullptr;
        reallocblock(block, 104, 0, 112);
      },
      "zero-fill past the end");
#endif
}

}  // namespace
