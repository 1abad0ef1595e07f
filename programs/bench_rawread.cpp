/*
 * Runs the benchmark on the kernel that length-tests only stores into C.
 */
#include "rawread_kernel.h"
#include "run_bench.h"

int main(int argc, char** argv) {
  rawread_kernel kernel;
  return run_bench(argc, argv, kernel);
}
