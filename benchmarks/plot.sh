#!/usr/bin/env bash
# Plots picks per second against the list length, ours beside the peer, from the data that
# scripts/run-benchmarks.sh writes (columns: entries, ours, peer).
#
# Usage: benchmarks/plot.sh [data] [png]
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-benchmarks/results/scaling.dat}
png=${2:-benchmarks/results/picks_per_second.png}

gnuplot <<EOF
set terminal pngcairo size 800,500 font "sans,11"
set output "$png"
set title "Weighted picks per second against list length (one core)"
set xlabel "entries in the list"
set ylabel "picks per second"
set logscale xy
set xtics (6, 64, 512, 4096)
set format y "10^{%L}"
set grid
set key top right
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "choice\\\\_pick (ours)", \
     "$data" using 1:3 with linespoints lw 2 pt 5 title "discrete\\\\_distribution + std::mutex (peer)"
EOF
