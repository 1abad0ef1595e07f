/*
 * Runs the nested-vector kernel with operator[], so the pass has no bounds checks.
 */
#include "peer_vector_kernel.h"
#include "peer_main.h"

int main(int argc, char** argv) { return run_peer<vector_kernel<false>>(argc, argv); }
