#pragma once
// Every library test starts from fresh heap counters and gives back the default slots and the
// statistics as it found them.

#include <gtest/gtest.h>

#include <new>

#include <autovec/blockstore.h>
#include "heap_spy.h"

// A handler that returns, counting its calls.
template <int Tag>
struct counting {
  static inline int calls = 0;
  static void handler() { ++calls; }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spy::reset();
    counting<0>::calls = counting<1>::calls = counting<2>::calls = counting<3>::calls = 0;
    saved_low_ = block_low;
    saved_high_ = block_high;
  }
  void TearDown() override {
    alloc_handler = index_handler = null_handler = std::abort;
    grow_hook = nullptr;
    std::set_new_handler(nullptr);
    spy::failures = 0;
    // Tests plant their own statistics; the binary's real ones matter to nobody else.
    block_low = saved_low_;
    block_high = saved_high_;
  }

 private:
  char* saved_low_ = nullptr;
  char* saved_high_ = nullptr;
};
