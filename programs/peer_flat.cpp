/*
 * Runs the flat-vector kernel untransposed, so its inner loop strides N elements through b.
 */
#include "peer_flat_kernel.h"
#include "peer_main.h"

int main(int argc, char** argv) { return run_peer<flat_kernel<false>>(argc, argv); }
