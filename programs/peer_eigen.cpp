/*
 * Runs Eigen's product through run_peer, which turns std::bad_alloc into exit code 1.
 */
#include "peer_eigen_kernel.h"
#include "peer_main.h"

int main(int argc, char** argv) { return run_peer<eigen_kernel>(argc, argv); }
