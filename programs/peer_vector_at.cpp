/*
 * Runs the nested-vector kernel with .at(), two bounds checks per element access.
 */
#include "peer_main.h"
#include "peer_vector_kernel.h"

int main(int argc, char** argv) { return run_peer<vector_kernel<true>>(argc, argv); }
