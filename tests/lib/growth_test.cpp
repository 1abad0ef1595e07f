/*
 * Checks how an autovec picks its block size and length when an index, a length or a
 * pointer-preserving call makes it grow, and what is left when growth fails. The fixture zeroes
 * the heap counters before a test and puts the default handlers back after it, so tests install
 * handlers freely. The heap spy records the size requested and can refuse requests, while
 * grow_hook shows the state just before a growth. Tests of fatal paths run their statement in a
 * child process, so the parent's arrays and handlers stay untouched.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <autovec/autovec.h>
#include "heap_spy.h"
#include "store_fixture.h"

namespace {

using row = autovec<int>;
using matrix = autovec<autovec<int>>;

// The tables of an array of arrays follow from an 8-byte row object.
constexpr bool rows_are_8_bytes = sizeof(row) == 8;

// One growth: the index accessed, the bytes then requested, and the length reached. Storage holds
// one slot more than the length, so for 4-byte ints 104 bytes are 26 slots and a length of 25.
struct step {
  std::uint32_t index, storage, len;
};

// The steps must start from an empty array and run in order, because each index equals the length
// left by the step before and so is the first one out of range. The counters are reset per step,
// so exactly one heap request belongs to each access.
template <class A>
void walk(A& a, const step (&series)[9]) {
  for (const step& s : series) {
    SCOPED_TRACE(s.index);
    spy::reset();
    a[s.index];
    EXPECT_EQ(spy::reallocs, 1);
    EXPECT_EQ(spy::last_size, s.storage);
    EXPECT_EQ(a.len, s.len);
    EXPECT_EQ(a.capacity(), a.len);
  }
}

using Growth = StoreTest;

TEST_F(Growth, WorkedSeriesOfRows) {
  // The sizes rise by 112 twice, then 336 twice, 1008 twice and 3024 twice. Only the lengths
  // depend on the element size.
  const step series[] = {{0, 104, 25},     {25, 216, 53},     {53, 328, 81},
                         {81, 664, 165},   {165, 1000, 249},  {249, 2008, 501},
                         {501, 3016, 753}, {753, 6040, 1509}, {1509, 9064, 2265}};
  row r;
  walk(r, series);
}

TEST_F(Growth, WorkedSeriesOfMatrices) {
  if (!rows_are_8_bytes) GTEST_SKIP() << "needs 8-byte row objects";
  // The byte sizes are those of the int series, but 8-byte slots halve the count: 104 / 8 = 13
  // slots, one of them spare, gives length 12.
  const step series[] = {{0, 104, 12},     {12, 216, 26},    {26, 328, 40},
                         {40, 664, 82},    {82, 1000, 124},  {124, 2008, 250},
                         {250, 3016, 376}, {376, 6040, 754}, {754, 9064, 1132}};
  matrix m;
  walk(m, series);
  // New rows must point at the shared stub rather than be null, including rows that no store has
  // reached.
  for (std::uint32_t k = 0; k < m.len; ++k) ASSERT_EQ(m.data[k].data, row::stub()) << k;
}

// Index 100 needs 101 elements and the spare slot. As ints that is 408 bytes, so 328 is too small
// and 664 is taken; as rows it is 816 bytes, so 664 is too small and 1000 is taken. No smaller
// block is requested on the way.
TEST_F(Growth, AJumpGoesStraightToTheLengthForItsIndex) {
  row r;
  r[100];
  EXPECT_EQ(spy::last_size, 664u);
  EXPECT_EQ(r.len, 165u);
  if (rows_are_8_bytes) {
    matrix m;
    m[100];
    EXPECT_EQ(spy::last_size, 1000u);
    EXPECT_EQ(m.len, 124u);
  }
}

TEST_F(Growth, IndexInsideTheArrayChangesNothing) {
  row r;
  r[0] = 9;
  int* const held = r.data;
  // Installed after the first growth, so the count covers only later accesses. Indexes 1 to 24
  // must leave it at 0, and index 25, equal to the length, must raise it to 1.
  grow_hook = counting<0>::handler;
  spy::reset();
  for (std::uint32_t i = 1; i < 25; ++i) r[i] = static_cast<int>(i);
  EXPECT_EQ(counting<0>::calls, 0);
  EXPECT_EQ(spy::reallocs, 0);
  EXPECT_EQ(r.data, held);
  EXPECT_EQ(r.len, 25u);
  EXPECT_EQ(r[0], 9);
  r[25];
  EXPECT_EQ(counting<0>::calls, 1);
  EXPECT_EQ(r.len, 53u);
}

// These globals are not reset by the fixture, so the test that uses them sets watched and hooks
// itself before installing the hook.
matrix* watched = nullptr;
std::uint32_t seen[2][2];
int hooks = 0;
void watch() {
  if (hooks < 2) {
    seen[hooks][0] = watched->len;
    // An empty outer array has no row to read. The 99 marks that case, so it can't be mistaken for
    // a row of length 0.
    seen[hooks][1] = watched->len ? watched->data[0].len : 99;
  }
  // Counting goes on past the two recorded growths, so an unexpected third one shows up in the
  // test's check of hooks.
  ++hooks;
}

TEST_F(Growth, TwoLevelStoreExtendsOuterThenRow) {
  matrix m;
  watched = &m;
  hooks = 0;
  grow_hook = watch;
  m[0][0] = 5;
  EXPECT_EQ(hooks, 2);
  EXPECT_EQ(seen[0][0], 0u);  // before the outer extension
  EXPECT_EQ(seen[1][1], 0u);  // before the row's, with the outer array already extended
  EXPECT_EQ(m.data[0].len, 25u);
  EXPECT_EQ(m.data[0].data[0], 5);
  if (rows_are_8_bytes) {
    EXPECT_EQ(seen[1][0], 12u);
    EXPECT_EQ(m.len, 12u);
  }
  watched = nullptr;
}

// The shapes the matrix programs reach after storing N x N elements.
TEST_F(Growth, ShapesOfSquareMatrices) {
  struct shape {
    std::int32_t n;
    std::uint32_t outer_len, outer_bytes, row_len, row_bytes;
  };
  // The last index, n - 1, decides the shape. For n = 26, index 25 is past a row length of 25, so
  // rows move on to 53, while the outer array already went from 12 to 26 at index 12 and still
  // fits.
  const shape shapes[] = {{1, 12, 104, 25, 104},       {13, 26, 216, 25, 104},
                          {26, 26, 216, 53, 216},      {100, 124, 1000, 165, 664},
                          {500, 754, 6040, 501, 2008}, {512, 754, 6040, 753, 3016}};
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.n);
    matrix m;
    for (std::int32_t r = 0; r < s.n; ++r)
      for (std::int32_t c = 0; c < s.n; ++c) m[r][c] = r + c;
    if (rows_are_8_bytes) {
      EXPECT_EQ(m.len, s.outer_len);
      EXPECT_EQ((m.len + 1) * sizeof(row), s.outer_bytes);
    }
    for (std::uint32_t r = 0; r < m.len; ++r) {
      const row& line = m.data[r];
      if (r < static_cast<std::uint32_t>(s.n)) {
        ASSERT_EQ(line.len, s.row_len) << r;
        ASSERT_EQ((line.len + 1) * sizeof(int), s.row_bytes) << r;
        ASSERT_EQ(line.data[s.n - 1], static_cast<int>(r) + s.n - 1);
        // The spare slot after the last element must read as zero even when the elements before it
        // were stored.
        ASSERT_EQ(line.data[line.len], 0);
      } else {
        ASSERT_EQ(line.data, row::stub()) << r;
      }
    }
  }
}

// Length and capacity part here: setlength gives exactly the length asked for, while capacity
// reports what the block can hold. Length 26 needs 27 slots, or 108 bytes, so the 216-byte block
// is used and capacity is 53. Length 0 still requests a 104-byte block, whose first slot is zero.
TEST_F(Growth, SetlengthAndCapacity) {
  row r;
  EXPECT_EQ(r.capacity(), 25u);
  if (rows_are_8_bytes) {
    EXPECT_EQ(matrix().capacity(), 12u);
  }
  r.setlength(26);
  EXPECT_EQ(r.len, 26u);
  EXPECT_EQ(spy::last_size, 216u);
  EXPECT_EQ(r.capacity(), 53u);
  r.setlength(0);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(spy::last_size, 104u);
  EXPECT_EQ(r.data[0], 0);
}

TEST_F(Growth, GrowrelocReaimsPointersIntoElements) {
  row r;
  r[24] = 1;
  r.data[5] = 55;
  int* p = r.data + 5;
  // The pointer's address is passed so that it can be rewritten if the block moves. Element 5 must
  // keep both its position and its value.
  r.growreloc(25, &p);
  EXPECT_EQ(r.len, 53u);
  EXPECT_EQ(p, r.data + 5);
  EXPECT_EQ(*p, 55);

  // A pointer into the middle of an element goes to its start.
  int* mid = reinterpret_cast<int*>(reinterpret_cast<char*>(r.data + 7) + 2);
  r.growreloc(53, &mid);
  EXPECT_EQ(mid, r.data + 7);

  // Pointers outside elements 0 to len - 1 are left alone; the array still grows.
  row other(3);
  int* const outside[] = {r.data + r.len, other.data, nullptr};
  // The index is kept equal to the current length, so every round forces a growth. The first
  // pointer, at the spare slot, was computed before the loop and must keep that old address even
  // if the block moves, so it is compared but not read.
  std::uint32_t index = r.len;
  for (int* const q : outside) {
    int* p2 = q;
    r.growreloc(index, &p2);
    EXPECT_EQ(p2, q);
    EXPECT_GT(r.len, index);
    index = r.len;
  }
}

// Calling growreloc with a small index can shorten the array: index 0 takes length 53 back to 25.
// Element 3 survives and its pointer stays valid, but element 40 is gone, so its pointer becomes
// null instead of dangling.
TEST_F(Growth, GrowrelocThatShortensNullsAPointerToALostElement) {
  row r;
  r[52];
  int* kept = r.data + 3;
  r.growreloc(0, &kept);
  EXPECT_EQ(r.len, 25u);
  EXPECT_EQ(kept, r.data + 3);
  r.setlength(53);
  int* lost = r.data + 40;
  r.growreloc(0, &lost);
  EXPECT_EQ(r.len, 25u);
  EXPECT_EQ(lost, nullptr);
}

TEST_F(Growth, FailedGrowthKeepsArrayAndPointer) {
  alloc_handler = counting<0>::handler;
  row r;
  r[0] = 3;
  int* const held = r.data;
  int* p = r.data + 2;
  // Two refusals, one for extend and one for growreloc. The counting handler returns, so both
  // calls come back to the test with the old block still in use.
  spy::failures = 2;
  EXPECT_EQ(r.extend(25), held);
  r.growreloc(25, &p);
  EXPECT_EQ(counting<0>::calls, 2);
  EXPECT_EQ(r.data, held);
  EXPECT_EQ(r.len, 25u);
  EXPECT_EQ(p, held + 2);
  EXPECT_EQ(r[0], 3);
}

// Requests saturate at 0x7fffffff: no index or length wraps round to a small block. Only sizes up
// to the largest obtainable term (1607077576 bytes) reach the heap.
template <class T>
void check_limits() {
  using A = autovec<T>;
  constexpr std::uint32_t s = sizeof(T);
  constexpr std::uint32_t most = 1607077576 / s;  // slots in the largest block
  struct limit {
    std::uint32_t value;
    bool asks_heap;
  };
  // Index most - 2 needs most - 1 elements and the spare slot, which exactly fills the largest
  // block. One index higher needs one slot too many and must fail without a heap request.
  const limit indexes[] = {{most - 2, true},
                           {most - 1, false},
                           {0x7fffffff / s - 2, false},
                           {0x7fffffff / s - 1, false},
                           {0x3fffffff, false},
                           {0x7fffffff, false},
                           {0xfffffffe, false},
                           {0xffffffff, false}};
  for (const limit& l : indexes) {
    SCOPED_TRACE(l.value);
    A a;
    spy::reset();
    counting<0>::calls = 0;
    a.grow(l.value);
    EXPECT_EQ(counting<0>::calls, 1);
    // The spy refuses requests above 1 GiB, so even the request that reaches the heap fails. That
    // is why alloc_handler is expected once for every value, and the array stays on its stub with
    // length 0.
    EXPECT_EQ(spy::reallocs, l.asks_heap ? 1 : 0);
    EXPECT_EQ(a.data, A::stub());
    EXPECT_EQ(a.len, 0u);
  }
  // A length already counts its elements, so the boundary sits one higher than for indexes: most -
  // 1 plus the spare slot still fits, most does not.
  const limit lengths[] = {
      {most - 1, true}, {most, false}, {0x7fffffff / s, false}, {0xffffffff, false}};
  for (const limit& l : lengths) {
    SCOPED_TRACE(l.value);
    A a;
    spy::reset();
    counting<0>::calls = 0;
    a.setlength(l.value);
    EXPECT_EQ(counting<0>::calls, 1);
    EXPECT_EQ(spy::reallocs, l.asks_heap ? 1 : 0);
    EXPECT_EQ(a.len, 0u);
  }
}

TEST_F(Growth, HugeIndexesAndLengthsFail) {
  alloc_handler = counting<0>::handler;
  {
    SCOPED_TRACE("rows");
    check_limits<int>();
  }
  {
    SCOPED_TRACE("matrices");
    check_limits<row>();
  }
}

[[noreturn]] void refuse() { throw std::runtime_error("bad access"); }

// When alloc_handler returns, the index is still out of range, so index_handler runs next and its
// throw leaves the operator. The hook count is 2 because it fires for the successful growth at
// r[0] and again for the refused one.
TEST_F(Growth, IndexPastTheEndAfterFailureIsReported) {
  alloc_handler = counting<0>::handler;
  index_handler = refuse;
  grow_hook = counting<1>::handler;
  row r;
  r[0] = 1;
  spy::failures = 1;
  EXPECT_THROW(r[25], std::runtime_error);
  EXPECT_EQ(counting<0>::calls, 1);
  EXPECT_EQ(counting<1>::calls, 2);
  EXPECT_EQ(r.len, 25u);
}

[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

// Nothing changes before the heap call of a growth: a throw from alloc_handler leaves the array,
// of ints or of rows, as it was.
TEST_F(Growth, ThrowFromAllocHandlerLeavesGrowingArrayAsItWas) {
  alloc_handler = out_of_memory;
  row r;
  r[0] = 3;
  int* const held = r.data;
  spy::failures = 1;
  EXPECT_THROW(r[25] = 1, std::bad_alloc);
  EXPECT_EQ(r.data, held);
  EXPECT_EQ(r.len, 25u);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(r.data[25], 0);

  matrix m;
  m[0][0] = 4;
  row* const rows = m.data;
  const std::uint32_t len = m.len;
  spy::failures = 1;
  // The refused request is the outer array's, so the throw comes before any row is reached for the
  // store.
  EXPECT_THROW(m[len][0] = 1, std::bad_alloc);
  EXPECT_EQ(m.data, rows);
  EXPECT_EQ(m.len, len);
  EXPECT_EQ(m[0][0], 4);
  // The spare slot of an array of rows is all zero, so its data is null, unlike a row below the
  // length, which points at the stub.
  EXPECT_EQ(m.data[len].data, nullptr);
}

TEST_F(Growth, AccesserrorChoosesTheHandler) {
  index_handler = counting<0>::handler;
  null_handler = counting<1>::handler;
  row r(2);
  EXPECT_EQ(r.accesserror(), r.data);
  EXPECT_EQ(counting<0>::calls, 1);
  EXPECT_EQ(counting<1>::calls, 0);
  EXPECT_EQ(row::null().accesserror(), nullptr);
  EXPECT_EQ(matrix::null().accesserror(), nullptr);
  EXPECT_EQ(counting<0>::calls, 1);
  EXPECT_EQ(counting<1>::calls, 2);
}

TEST_F(Growth, IndexingTheNullObjectGoesToNullHandler) {
  null_handler = counting<1>::handler;
  row::null()[3] = 7;  // the handler returned: the null object got storage
  EXPECT_EQ(counting<1>::calls, 1);
  EXPECT_EQ(row::null().len, 25u);
  null_handler = std::abort;
  // The null object is shared across tests, so it is returned to its empty state here. The order
  // matters: clearing the bytes first would wipe the pointer to the storage before reallocate
  // could see it.
  row::null().reallocate(0, 0);
  std::memset(null_object, 0, sizeof null_object);
}

void say_alloc() { std::fputs("alloc handler returned\n", stderr); }
void say_index() { std::fputs("index handler returned\n", stderr); }

using GrowthDeathTest = StoreTest;

// With the default handlers, a failed growth, an access error and a use of the null object all end
// in SIGABRT. The index -1 becomes 0xffffffff, which no block can hold.
TEST_F(GrowthDeathTest, FailuresEndTheProcessByDefault) {
  row r;
  matrix m;
  EXPECT_EXIT(r[static_cast<std::uint32_t>(-1)], ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(m[static_cast<std::uint32_t>(-1)], ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(r.accesserror(), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(row::null()[0], ::testing::KilledBySignal(SIGABRT), "");
}

// With both handlers returning, the operator has no element to yield and ends the process
// rather than reach past the storage.
TEST_F(GrowthDeathTest, IndexOperatorNeverReachesPastTheStorage) {
  row r;
  r[0];
  EXPECT_EXIT(
      {
        alloc_handler = say_alloc;
        index_handler = say_index;
        spy::failures = 1;
        r[25] = 1;
      },
      ::testing::KilledBySignal(SIGABRT), "alloc handler returned\nindex handler returned");
}

// Writes to stderr because the death test matches that stream, which shows the handler ran and
// returned before the abort.
void say_null() { std::fputs("null handler returned\n", stderr); }

// A returning null_handler gives the null object storage of ints. Seen as an array of arrays,
// those ints would be read as rows (a small number taken for an address): the null object of
// that type is refused, to null_handler and then std::abort(), while ints' own stays usable.
TEST_F(GrowthDeathTest, TheNullObjectsStorageIsNeverSeenAsAnotherElementType) {
  EXPECT_EXIT(
      {
        null_handler = say_null;
        row::null()[3] = 7;
        if (row::null()[3] == 7) std::fputs("the ints stay\n", stderr);
        matrix::null()[0][0] = 1;
      },
      ::testing::KilledBySignal(SIGABRT),
      "null handler returned\nthe ints stay\nnull handler returned");
}

}  // namespace
