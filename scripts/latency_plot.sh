#!/usr/bin/env bash
# Batch transfers over a link with a round trip: ztcli against rsync through the same latency proxy
# (bench/latency_proxy.h) at 0, 5, 20 and 50 ms, plotted as files per second and as the ratio.
#   scripts/latency_plot.sh              runs limit_bench's curve (Release build, best of 3), then plots
#   scripts/latency_plot.sh DATA.dat     plots an earlier run's data
# Writes docs/latency_curve.dat (unless given) and docs/latency_curve.png.
set -euo pipefail
cd "$(dirname "$0")/.."
DATA=${1:-docs/latency_curve.dat}
if [ $# -eq 0 ]; then
  ZT_BENCH_ARGS="--only curve --curve-out $PWD/$DATA ${ZT_BENCH_ARGS:-}" bash scripts/bench.sh limit_bench
fi
command -v gnuplot >/dev/null 2>&1 || bash scripts/install-deps.sh --bench-only
gnuplot <<GP
set terminal pngcairo size 900,420 font "DejaVu Sans,10"
set output "docs/latency_curve.png"
set multiplot layout 1,2 title "Batch of small files (1-8 KiB) through a latency proxy"
set xlabel "round trip (ms)"
set ylabel "files/s"
set key top right
set grid
set xtics ("0" 0, "5" 5, "20" 20, "50" 50)
plot "$DATA" using 1:2 with linespoints lw 2 title "ztcli upload", \
     "$DATA" using 1:3 with linespoints lw 2 dt 2 title "rsync upload", \
     "$DATA" using 1:4 with linespoints lw 2 title "ztcli download", \
     "$DATA" using 1:5 with linespoints lw 2 dt 2 title "rsync download"
set ylabel "ztcli / rsync"
set yrange [0:*]
plot "$DATA" using 1:(\$2/\$3) with linespoints lw 2 title "upload", \
     "$DATA" using 1:(\$4/\$5) with linespoints lw 2 title "download", \
     0.5 with lines dt 3 lc rgb "gray" title "0.5"
unset multiplot
GP
echo "wrote docs/latency_curve.png from $DATA"
