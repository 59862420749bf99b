/*
 * Hands control to bench_main, which ends the process without returning.
 */
#include "bench/bench_driver.h"

int main(int argc, char** argv) { bench_main(argc, argv); }
