// bench_static500 and bench_static512: this source built once per STATIC_DIM.

#include "run_bench.h"
#include "static_kernel.h"

int main(int argc, char** argv) {
  static_kernel<STATIC_DIM> kernel;
  return run_bench(argc, argv, kernel);
}
