/*
 * Runs the benchmark on row-by-row dot products over a transposed second matrix.
 */
#include "dot_kernel.h"
#include "run_bench.h"

int main(int argc, char** argv) {
  dot_kernel kernel;
  return run_bench(argc, argv, kernel);
}
