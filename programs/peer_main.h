#pragma once
// main() of a peer program: the frame around the kernel, and an allocation that fails after the
// storage was sized (a library's scratch space inside a pass) ends with exit code 1 like a
// refused dimension, not with an exception trace.

#include <new>

#include "run_bench.h"

template <class Kernel>
int run_peer(int argc, char** argv) {
  try {
    Kernel kernel;
    return run_bench(argc, argv, kernel);
  } catch (const std::bad_alloc&) {
    return 1;
  }
}
