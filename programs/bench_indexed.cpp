/*
 * Runs the benchmark on the kernel that length-tests every element access.
 */
#include "indexed_kernel.h"
#include "run_bench.h"

int main(int argc, char** argv) {
  indexed_kernel kernel;
  return run_bench(argc, argv, kernel);
}
